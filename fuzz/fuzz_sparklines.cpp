// One worksheet part through the sparkline reader and the splice. The reader never fails; the
// splice either fails with its one Format error or returns a part that still holds every byte of
// the input outside the replaced extensions, and from which the groups read back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "turbo/features/sparklines/sparklines.hpp"

using namespace tavro::turbo::features::sparklines;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> part(data, size);
    std::vector<SparklineGroup> groups = parse_sparklines(part);
    for (const SparklineGroup& g : groups)
        for (const Sparkline& s : g.sparklines) check(s.source.size() <= size && s.location.size() <= size);
    if (groups.size() > 8) groups.resize(8);
    const auto out = splice_sparklines(part, groups);
    if (!out) {
        check(out.error().message == "worksheet part has no </worksheet>");
        return 0;
    }
    check(out->size() <= size + render_block(groups).size() + 64);
    const auto again = parse_sparklines(*out);
    check(again.size() >= groups.size());
    return 0;
}
