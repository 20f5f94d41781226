// Two packages through the part and cell diffs. The input is split at its first byte's
// position into a BEFORE and an AFTER package; neither diff may crash, hang or grow without
// bound, and a package compared with itself is always identical.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "turbo/features/diff/diff.hpp"

using namespace tavro::turbo::features::diff;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t cut = 1 + (static_cast<size_t>(data[0]) * (size - 1)) / 255;
    const std::span<const uint8_t> a(data + 1, cut - 1), b(data + cut, size - cut);
    const auto parts = diff_parts(a, b);
    const auto cells = diff_workbooks(a, b);
    if (!parts) check(!cells);
    if (cells) check(cells->parts == *parts && cells->identical == (cells->parts.empty() && cells->cells.empty()));
    const auto same = diff_workbooks(b, b);
    if (same) check(same->identical);
    return 0;
}
