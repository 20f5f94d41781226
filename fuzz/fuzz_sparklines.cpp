// One worksheet part through the sparkline reader and the splice. The reader never fails; the
// splice either fails with one of its three Format errors or returns a part no longer than the
// input and the new block together, holding that block verbatim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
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
        check(out.error().message == "worksheet part has no </worksheet>" ||
              out.error().message == "worksheet part has an unclosed sparkline extension" ||
              out.error().message == "worksheet part ends inside a sparkline extension");
        return 0;
    }
    const std::string block = render_block(groups);
    check(out->size() <= size + block.size() + 64);
    const std::string_view text(reinterpret_cast<const char*>(out->data()), out->size());
    check(text.find(block) != std::string_view::npos);
    return 0;
}
