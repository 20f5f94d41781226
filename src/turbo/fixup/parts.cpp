#include <algorithm>

#include "grid/sheet_name.hpp"
#include "text/number.hpp"
#include "turbo/fixup/fixup.hpp"
#include "turbo/fixup/walk.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::fixup {

namespace {

using structural::Prefixes;
using K = Change::Kind;

std::string_view value_of(Bytes b, const mutate::ByteSpan& s) { return as_text(b).substr(s.start, s.end - s.start); }

std::string u32(uint32_t v) {
    std::string s;
    write::xml::write_u32(s, v);
    return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] | 0x20) : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] | 0x20) : b[i];
        if (x != y) return false;
    }
    return true;
}

// The columns of a table after a column edit: deleted columns lose their `tableColumn`,
// inserted ones get a new one (a fresh id, a name no other column has: "Column" and its
// position, or the next free number), so the list always
// matches the table's width. `old_first`..`old_last` is the table's span before the edit.
std::optional<std::string> fix_table_columns(Bytes after_tag, const Prefixes& px, const Shift& shift, uint32_t old_first,
                                             uint32_t old_last) {
    const auto tc = next_elem(after_tag, 0, px, "tableColumns");
    if (!tc || tc->empty()) return std::nullopt;
    const Bytes region = after_tag;
    std::vector<Elem> cols;
    uint32_t max_id = 0;
    std::vector<std::string> names;
    for (size_t pos = tc->content_begin; auto e = next_elem(region.subspan(0, tc->content_end), pos, px, "tableColumn");) {
        cols.push_back(*e);
        max_id = std::max(max_id, structural::attr_int<uint32_t>(e->bytes(region), "id").value_or(0));
        if (auto n = structural::find_attr(e->bytes(region), "name")) names.emplace_back(as_text(*n));
        pos = e->end;
    }
    const uint32_t width = old_last - old_first + 1;
    if (cols.size() != width) return std::nullopt;  // already inconsistent: nothing to follow
    std::string body;
    size_t copied = tc->content_begin;
    uint32_t kept = 0;
    auto insert_new = [&](int64_t n) {
        for (int64_t k = 0; k < n; ++k) {
            // Named after its position, as spreadsheet applications name a new column.
            std::string name;
            for (uint32_t i = kept + 1;; ++i) {
                name = "Column" + u32(i);
                if (std::find_if(names.begin(), names.end(), [&](const std::string& x) { return ascii_iequal(x, name); }) ==
                    names.end())
                    break;
            }
            names.push_back(name);
            body.append("<").append(as_text(cols.front().tag.qname)).append(" id=\"").append(u32(++max_id));
            body.append("\" name=\"").append(name).append("\"/>");
            ++kept;
        }
    };
    for (uint32_t i = 0; i < cols.size(); ++i) {
        const uint32_t col = old_first + i;
        body.append(as_text(region.subspan(copied, cols[i].tag.begin - copied)));
        copied = cols[i].end;
        if (shift.delta > 0 && col == shift.at && i > 0) insert_new(shift.delta);
        if (shift.delta < 0 && col >= shift.at && int64_t{col} < shift.band_end()) continue;
        body.append(as_text(cols[i].bytes(region)));
        ++kept;
    }
    body.append(as_text(region.subspan(copied, tc->content_end - copied)));
    std::string tag(as_text(region.subspan(tc->tag.begin, tc->tag.end - tc->tag.begin)));
    if (mutate::attr_value_span(as_bytes(tag), "count")) tag = with_attr(as_bytes(tag), "count", u32(kept));
    std::string out(as_text(region.subspan(0, tc->tag.begin)));
    out.append(tag).append(body).append(as_text(region.subspan(tc->content_end)));
    return out;
}

// The span of a range on the edited axis, and what the edit makes of it; absent when the range
// has no coordinate on that axis.
struct AxisSpan {
    uint32_t lo = 0, hi = 0;
    std::optional<refshift::Span> moved;
};
std::optional<AxisSpan> axis_span(std::string_view ref, const Shift& shift) {
    const auto parts = parse_a1_range(ref);
    if (!parts) return std::nullopt;
    std::optional<uint32_t> lo, hi;
    for (const auto& p : *parts) {
        const auto v = shift.is_col ? part_col(p) : part_row(p);
        if (!v) return std::nullopt;
        lo = std::min(lo.value_or(*v), *v);
        hi = std::max(hi.value_or(*v), *v);
    }
    return AxisSpan{*lo, *hi, shift_band(*lo, *hi, shift, BandRule::Clamp)};
}

// A pivot table's location keeps its size: an edit that would cut through the table's output
// (or delete it) cannot be followed without rebuilding the pivot, so it is refused.
bool keeps_size(const AxisSpan& s) { return s.moved && s.moved->hi - s.moved->lo == s.hi - s.lo; }

// The first start tag `local` of a part and the value of its `ref`.
struct RefTag {
    structural::Markup tag;
    Bytes start;  // the start tag's bytes
    std::string_view ref;
};
std::optional<RefTag> ref_tag(Bytes part, const Prefixes& px, std::string_view local) {
    const auto tag = structural::next_tag(part, 0, px, structural::Ns::Main, local);
    if (!tag || !tag->closed) return std::nullopt;
    const Bytes start = part.subspan(tag->begin, tag->end - tag->begin);
    const auto rs = mutate::attr_value_span(start, "ref");
    if (!rs) return std::nullopt;
    return RefTag{*tag, start, value_of(start, *rs)};
}

}  // namespace

Rewrite fixup_table_part_xml(Bytes part, const Shift& shift) {
    if (shift.delta == 0) return Rewrite::unchanged();
    if (shift.at == 0) return Rewrite::refused();
    const auto px = Prefixes::from_root(part);
    const auto rt = ref_tag(part, px, "table");
    if (!rt) return Rewrite::refused();
    const auto* tag = &rt->tag;
    const Bytes start = rt->start;
    const std::string_view ref = rt->ref;
    const auto parts = parse_a1_range(ref);
    if (!parts) return Rewrite::refused();
    const auto span = axis_span(ref, shift);
    if (!span) return Rewrite::refused();
    if (parts->size() == 1) return Rewrite::unchanged();
    // Deleting the header row or every column leaves no table.
    const bool del = shift.delta < 0;
    auto deleted = [&](uint32_t v) { return del && v >= shift.at && int64_t{v} < shift.band_end(); };
    if (shift.is_col ? (deleted(span->lo) && deleted(span->hi)) : deleted(span->lo)) return Rewrite::refused();
    if (!span->moved) return Rewrite::refused();
    // An insertion that pushes the table against the grid's edge would cut columns off it.
    if (shift.delta > 0 && span->moved->hi - span->moved->lo < span->hi - span->lo + (span->lo < shift.at && shift.at <= span->hi ? shift.delta : 0))
        return Rewrite::refused();

    std::string new_tag(as_text(start));
    bool changed = false;
    Change c = rewrite_range_attr(start, "ref", shift, BandRule::Clamp);
    if (c.kind == K::Dropped) return Rewrite::refused();
    if (c.kind == K::New) {
        new_tag = std::move(c.text);
        changed = true;
    }
    if (!shift.is_col && del) {
        const auto trc = structural::attr_int<uint32_t>(start, "totalsRowCount");
        if (trc.value_or(0) >= 1 && deleted(span->hi)) {
            new_tag = with_attr(as_bytes(new_tag), "totalsRowCount", "0");
            changed = true;
        }
    }
    if (auto t = rewrite_range_attr(as_bytes(new_tag), "totalsRowRef", shift, BandRule::Clamp); t.kind == K::New) {
        new_tag = std::move(t.text);
        changed = true;
    }
    std::string rest(as_text(part.subspan(tag->end)));
    if (auto sorts = rewrite_elements(as_bytes(rest), px, "sortState", [&](Bytes el) { return shift_sort_state(el, px, shift); })) {
        rest = std::move(*sorts);
        changed = true;
    }
    if (const auto af = next_elem(as_bytes(rest), 0, px, "autoFilter")) {
        Change a = shift_auto_filter(af->bytes(as_bytes(rest)), px, shift, BandRule::Clamp);
        if (a.kind != K::Unchanged) {
            rest = rest.substr(0, af->tag.begin) + a.text + rest.substr(af->end);
            changed = true;
        }
    }
    if (shift.is_col && span->moved->hi - span->moved->lo != span->hi - span->lo) {
        if (auto cols = fix_table_columns(as_bytes(rest), px, shift, span->lo, span->hi)) {
            rest = std::move(*cols);
            changed = true;
        } else {
            return Rewrite::refused();  // a column list that cannot follow the new width
        }
    }
    if (!changed) return Rewrite::unchanged();
    std::string out(as_text(part.subspan(0, tag->begin)));
    out.append(new_tag).append(rest);
    return Rewrite::fresh(std::move(out));
}

namespace {

// A range text moved by whole rows and columns, its `$` marks kept; absent when it is not a
// range or would leave the grid.
std::optional<std::string> moved_range(std::string_view text, int64_t dr, int64_t dc) {
    auto parts = parse_a1_range(text);
    if (!parts) return std::nullopt;
    auto step = [](uint32_t v, int64_t d, uint32_t limit) -> std::optional<uint32_t> {
        const int64_t n = int64_t{v} + d;
        if (n < 1 || n > limit) return std::nullopt;
        return static_cast<uint32_t>(n);
    };
    for (auto& p : *parts) {
        bool ok = true;
        std::visit(
            [&](auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (!std::is_same_v<T, ColPart>) {
                    const auto r = step(x.row, dr, refshift::GRID_ROWS);
                    ok = ok && r;
                    if (r) x.row = *r;
                }
                if constexpr (!std::is_same_v<T, RowPart>) {
                    const auto c = step(x.col, dc, refshift::GRID_COLS);
                    ok = ok && c;
                    if (c) x.col = *c;
                }
            },
            p);
        if (!ok) return std::nullopt;
    }
    return serialize_range(*parts);
}

}  // namespace

Rewrite move_table_part_xml(Bytes part, int64_t dr, int64_t dc) {
    const auto px = Prefixes::from_root(part);
    const auto rt = ref_tag(part, px, "table");
    if (!rt || !parse_a1_range(rt->ref)) return Rewrite::refused();
    bool bad = false;
    auto move_ref = [&](Bytes el) -> Change {
        const auto s = mutate::attr_value_span(el, "ref");
        if (!s) return Change::unchanged();
        const auto m = moved_range(value_of(el, *s), dr, dc);
        if (!m) {
            bad = bad || parse_a1_range(value_of(el, *s)).has_value();
            return Change::unchanged();
        }
        return Change::fresh(with_attr(el, "ref", *m));
    };
    Change start = move_ref(rt->start);
    std::string tag = start.kind == K::New ? std::move(start.text) : std::string(as_text(rt->start));
    std::string rest(as_text(part.subspan(rt->tag.end)));
    for (const std::string_view name : {"autoFilter", "sortState", "sortCondition"})
        if (auto r = rewrite_elements(as_bytes(rest), px, name, move_ref)) rest = std::move(*r);
    if (bad) return Rewrite::refused("the table would leave the grid");
    std::string out(as_text(part.subspan(0, rt->tag.begin)));
    out.append(tag).append(rest);
    return out == as_text(part) ? Rewrite::unchanged() : Rewrite::fresh(std::move(out));
}

Rewrite fixup_pivot_table_xml(Bytes part, const Shift& shift) {
    if (shift.delta == 0) return Rewrite::unchanged();
    if (shift.at == 0) return Rewrite::refused();
    const auto px = Prefixes::from_root(part);
    const auto rt = ref_tag(part, px, "location");
    if (!rt) return Rewrite::refused();
    const auto* loc = &rt->tag;
    const Bytes start = rt->start;
    const auto span = axis_span(rt->ref, shift);
    if (!span) {
        // No coordinate on this axis (a whole-row location under a column edit) or unreadable.
        return parse_a1_range(rt->ref) ? Rewrite::unchanged() : Rewrite::refused();
    }
    if (!keeps_size(*span)) return Rewrite::refused();
    Change c = rewrite_range_attr(start, "ref", shift, BandRule::Clamp);
    if (c.kind != K::New) return Rewrite::unchanged();
    std::string out(as_text(part.subspan(0, loc->begin)));
    out.append(c.text).append(as_text(part.subspan(loc->end)));
    return Rewrite::fresh(std::move(out));
}

std::string decode_sheet_name(Bytes raw) {
    std::vector<uint8_t> scratch;
    std::string s;
    structural::append_text(raw, s, scratch);
    return grid::unquote(s);
}

namespace {

// The `refreshOnLoad="1"` of a cache definition's start tag (the whole tag bytes given).
std::optional<std::string> with_refresh(std::string_view tag) {
    const auto s = mutate::attr_value_span(as_bytes(tag), "refreshOnLoad");
    if (s && tag.substr(s->start, s->end - s->start) == "1") return std::nullopt;
    return with_attr(as_bytes(tag), "refreshOnLoad", "1");
}

}  // namespace

Rewrite set_pivot_cache_refresh_on_load(Bytes part) {
    const auto px = Prefixes::from_root(part);
    const auto def = structural::next_tag(part, 0, px, structural::Ns::Main, "pivotCacheDefinition");
    if (!def || !def->closed) return Rewrite::unchanged();
    auto t = with_refresh(as_text(part.subspan(def->begin, def->end - def->begin)));
    if (!t) return Rewrite::unchanged();
    std::string out(as_text(part.subspan(0, def->begin)));
    out.append(*t).append(as_text(part.subspan(def->end)));
    return Rewrite::fresh(std::move(out));
}

std::optional<CacheSource> pivot_cache_source_ref(Bytes part) {
    const auto px = Prefixes::from_root(part);
    const auto src = structural::next_tag(part, 0, px, structural::Ns::Main, "worksheetSource");
    if (!src || !src->closed) return std::nullopt;
    const Bytes start = part.subspan(src->begin, src->end - src->begin);
    const auto sheet = structural::find_attr(start, "sheet");
    const auto ref = structural::find_attr(start, "ref");
    if (!sheet || !ref) return std::nullopt;
    const auto parts = parse_a1_range(as_text(*ref));
    if (!parts) return std::nullopt;
    CacheSource out;
    out.sheet = decode_sheet_name(*sheet);
    out.r1 = out.c1 = UINT32_MAX;
    for (const auto& p : *parts) {
        const auto* c = std::get_if<CellPart>(&p);
        if (!c) return std::nullopt;
        out.r1 = std::min(out.r1, c->row);
        out.c1 = std::min(out.c1, c->col);
        out.r2 = std::max(out.r2, c->row);
        out.c2 = std::max(out.c2, c->col);
    }
    if (out.r2 == 0 || out.c2 == 0) return std::nullopt;
    return out;
}

std::optional<std::string> pivot_cache_source_name(Bytes part) {
    const auto px = Prefixes::from_root(part);
    const auto src = structural::next_tag(part, 0, px, structural::Ns::Main, "worksheetSource");
    if (!src || !src->closed) return std::nullopt;
    const auto name = structural::find_attr(part.subspan(src->begin, src->end - src->begin), "name");
    if (!name || name->empty()) return std::nullopt;
    std::vector<uint8_t> scratch;
    std::string out;
    structural::append_text(*name, out, scratch);
    return out;
}

Rewrite fixup_pivot_cache_xml(Bytes part, const Shift& shift, std::string_view sheet) {
    if (shift.delta == 0) return Rewrite::unchanged();
    if (shift.at == 0) return Rewrite::refused();
    const auto px = Prefixes::from_root(part);
    const auto src = structural::next_tag(part, 0, px, structural::Ns::Main, "worksheetSource");
    if (!src || !src->closed) return Rewrite::refused();
    const Bytes start = part.subspan(src->begin, src->end - src->begin);
    const auto raw_sheet = structural::find_attr(start, "sheet");
    if (!raw_sheet) return Rewrite::refused();
    if (!ascii_iequal(decode_sheet_name(*raw_sheet), sheet)) return Rewrite::unchanged();
    const auto rs = mutate::attr_value_span(start, "ref");
    if (!rs) return Rewrite::unchanged();
    const auto span = axis_span(value_of(start, *rs), shift);
    if (!span) return parse_a1_range(value_of(start, *rs)) ? Rewrite::unchanged() : Rewrite::refused();
    // The source grows over rows (columns) inserted inside it and shrinks by those deleted from
    // it, as the pivot table's data does; the refresh on load rebuilds the cache from it. Deleted
    // whole, or cut at the grid's edge by an insertion, it cannot be followed.
    if (!span->moved) return Rewrite::refused();
    const int64_t grown = int64_t{span->hi} - span->lo + (span->lo < shift.at && shift.at <= span->hi ? shift.delta : 0);
    if (shift.delta > 0 && int64_t{span->moved->hi} - span->moved->lo < grown) return Rewrite::refused();
    Change c = rewrite_range_attr(start, "ref", shift, BandRule::Clamp);
    if (c.kind != K::New) return Rewrite::unchanged();
    const auto def = structural::next_tag(part, 0, px, structural::Ns::Main, "pivotCacheDefinition");
    if (!def || !def->closed || def->end > src->begin) return Rewrite::refused();
    const std::string_view def_tag = as_text(part.subspan(def->begin, def->end - def->begin));
    const auto refreshed = with_refresh(def_tag);
    std::string out(as_text(part.subspan(0, def->begin)));
    out.append(refreshed ? std::string_view(*refreshed) : def_tag);
    out.append(as_text(part.subspan(def->end, src->begin - def->end)));
    out.append(c.text).append(as_text(part.subspan(src->end)));
    return Rewrite::fresh(std::move(out));
}

}  // namespace tavro::turbo::fixup
