// Two packages through the part and cell diffs. The first two bytes (little-endian, taken modulo
// what follows) give the length of the BEFORE package; the AFTER package is the rest; neither diff may crash, hang or grow without
// bound, a package compared with itself is always identical, and so are its parts compared with
// the same package's entries named in another case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "turbo/features/diff/diff.hpp"
#include "zip_variants.hpp"

using namespace tavro::turbo::features::diff;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t rest = size - 2;
    const size_t len = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % (rest + 1);
    const std::span<const uint8_t> a(data + 2, len), b(data + 2 + len, rest - len);
    const auto parts = diff_parts(a, b);
    const auto cells = diff_workbooks(a, b);
    if (!parts) check(!cells);
    if (cells) check(cells->parts == *parts && cells->identical == (cells->parts.empty() && cells->cells.empty()));
    const auto same = diff_workbooks(b, b);
    if (same) check(same->identical);
    // Part names compare without regard to case: a package against itself with every entry name
    // in another case has no part changed.
    const auto flipped = fuzz_variants::names_case_flipped(a);
    if (const auto renamed = diff_parts(a, flipped)) check(renamed->empty());
    return 0;
}
