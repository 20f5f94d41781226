// Any bytes through every fixup of the parts that point into an edited sheet, and through a
// range move. Nothing may crash or hang; the checks catch wrong results the sanitizers cannot
// see: new bytes always differ from the input, an edit of nothing changes nothing, and the same
// input gives the same output.
//
// The first six bytes choose the edit: axis, position and count, then a move's corner and
// offsets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "turbo/fixup/fixup.hpp"
#include "turbo/mutate/mutate.hpp"

using namespace tavro;
using namespace tavro::turbo;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

using Fixup = mutate::Rewrite (*)(Bytes, const refshift::Shift&);

mutate::Rewrite sheet(Bytes b, const refshift::Shift& s) { return fixup::fixup_sheet_xml(b, s, "Data"); }
mutate::Rewrite other(Bytes b, const refshift::Shift& s) { return fixup::fixup_other_sheet_xml(b, s, "Data"); }
mutate::Rewrite book(Bytes b, const refshift::Shift& s) { return fixup::fixup_workbook_xml(b, s, "Data"); }
mutate::Rewrite cache(Bytes b, const refshift::Shift& s) { return fixup::fixup_pivot_cache_xml(b, s, "Data"); }
mutate::Rewrite chart(Bytes b, const refshift::Shift& s) { return fixup::fixup_chart_xml(b, s, "Data"); }

constexpr Fixup FIXUPS[] = {sheet,
                            other,
                            book,
                            fixup::fixup_table_part_xml,
                            fixup::fixup_pivot_table_xml,
                            cache,
                            fixup::fixup_comments_xml,
                            fixup::fixup_threaded_comments_xml,
                            fixup::fixup_vml_drawing,
                            fixup::fixup_drawing_xml,
                            chart};

void same(const mutate::Rewrite& a, const mutate::Rewrite& b) { check(a.kind == b.kind && a.bytes == b.bytes); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const bool is_col = data[0] & 1;
    const uint32_t at = 1u + (static_cast<uint32_t>(data[1]) << 8 | data[2]);
    const int64_t count = 1 + (data[3] & 15);
    const std::string_view text(reinterpret_cast<const char*>(data + 6), size - 6);
    const Bytes part = as_bytes(text);
    for (const Fixup f : FIXUPS) {
        for (const refshift::Shift s : {refshift::Shift{is_col, at, count}, refshift::Shift{is_col, at, -count}}) {
            const auto r = f(part, s);
            check(r.kind != mutate::Rewrite::Kind::NewBytes || r.bytes != text);
            same(r, f(part, s));
        }
        check(f(part, {is_col, at, 0}).kind == mutate::Rewrite::Kind::Unchanged);
    }
    (void)fixup::shift_multi_ref(text, {is_col, at, -count}, fixup::BandRule::Collapse, false);
    const uint32_t r = 1 + (data[4] & 31), c = 1 + (data[4] >> 5);
    const int64_t dr = static_cast<int8_t>(data[5]) / 8, dc = static_cast<int8_t>(data[5]) % 8;
    const auto m = mutate::move_range(part, r, c, r + (data[3] >> 4), c + (data[0] >> 5), dr, dc, data[0] & 2);
    check(m.kind != mutate::Rewrite::Kind::NewBytes || m.bytes != text);
    return 0;
}
