// Parts outside the main vocabulary that hold positions in the sheet: comment shapes (VML),
// drawing anchors, chart formulas, threaded comments.
#include <algorithm>
#include <array>
#include <charconv>

#include "text/number.hpp"
#include "turbo/fixup/fixup.hpp"
#include "turbo/fixup/walk.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::fixup {

namespace {

using K = Change::Kind;

std::optional<uint32_t> int_content(Bytes raw) {
    return text::parse_int<uint32_t>(structural::trim_ws(as_text(raw)), text::Plus::Accept);
}

std::string u32(uint32_t v) {
    std::string s;
    write::xml::write_u32(s, v);
    return s;
}

// The first element `local` (any namespace) of `el`, its content replaced by `v`.
std::optional<std::string> set_child(Bytes el, std::string_view local, uint32_t v) {
    bool done = false;
    return mutate::rewrite_elements_local(el, local, [&](Bytes child) {
        if (done) return Change::unchanged();
        done = true;
        return replace_content(child, [&](Bytes raw) -> std::optional<std::string> {
            if (int_content(raw) == v) return std::nullopt;
            return u32(v);
        });
    });
}

// The 0-based value of the first element `local` of `el`.
std::optional<uint32_t> child_value(Bytes el, std::string_view local) {
    const auto m = structural::next_tag(el, 0, local);
    if (!m || m->kind != structural::MarkupKind::Start) return std::nullopt;
    const auto c = structural::element_content(el, *m);
    if (!c.closed) return std::nullopt;
    return int_content(c.bytes);
}

// A 0-based span lo..hi after the edit, kept whatever happens to its rows (an object whose
// cells are deleted shrinks onto the row before them).
std::optional<refshift::Span> shift_zero_based(uint32_t lo, uint32_t hi, const Shift& shift) {
    if (lo > hi) std::swap(lo, hi);
    const auto s = shift_band(lo + 1, hi + 1, shift, BandRule::Collapse);
    if (!s) return std::nullopt;
    return refshift::Span{s->lo - 1, s->hi - 1};
}

// One comment shape: its cell (x:Row, x:Column, 0-based) and its anchor box (x:Anchor: left
// column, offset, top row, offset, right column, offset, bottom row, offset).
Change vml_shape(Bytes shape, const Shift& shift) {
    const std::string_view axis = shift.is_col ? "Column" : "Row";
    const auto v = child_value(shape, axis);
    if (!v) return Change::unchanged();
    const auto n = refshift::shift_pos(*v + 1, shift);
    if (!n) return Change::dropped();  // its cell was deleted, and its comment with it
    std::string cur(as_text(shape));
    bool changed = false;
    if (auto s = set_child(as_bytes(cur), axis, *n - 1)) {
        cur = std::move(*s);
        changed = true;
    }
    auto anchor = mutate::rewrite_elements_local(as_bytes(cur), "Anchor", [&](Bytes el) {
        return replace_content(el, [&](Bytes raw) -> std::optional<std::string> {
            std::array<uint32_t, 8> a{};
            std::string_view t = as_text(raw);
            for (size_t i = 0; i < 8; ++i) {
                const size_t comma = std::min(t.find(','), t.size());
                const auto x = text::parse_int<uint32_t>(structural::trim_ws(t.substr(0, comma)), text::Plus::Accept);
                if (!x || (i < 7 && comma == t.size())) return std::nullopt;
                a[i] = *x;
                t.remove_prefix(std::min(comma + 1, t.size()));
            }
            const size_t lo = shift.is_col ? 0 : 2, hi = lo + 4;
            const auto s = shift_zero_based(a[lo], a[hi], shift);
            if (!s || (s->lo == a[lo] && s->hi == a[hi])) return std::nullopt;
            a[lo] = s->lo;
            a[hi] = s->hi;
            std::string out;
            for (size_t i = 0; i < 8; ++i) out.append(i ? ", " : "").append(u32(a[i]));
            return out;
        });
    });
    if (anchor) {
        cur = std::move(*anchor);
        changed = true;
    }
    return changed ? Change::fresh(std::move(cur)) : Change::unchanged();
}

// One drawing anchor: `from` (and `to` for a two-cell anchor) hold 0-based cells. An anchor
// that moves and sizes with its cells spans from..to; one that only moves keeps its size; an
// absolute one stays.
Change drawing_anchor(Bytes el, const Shift& shift) {
    const std::string_view axis = shift.is_col ? "col" : "row";
    const auto edit_as = structural::find_attr(el, "editAs");
    const std::string_view mode = edit_as ? as_text(*edit_as) : "twoCell";
    if (mode == "absolute") return Change::unchanged();
    std::optional<uint32_t> from, to;
    const auto fm = structural::next_tag(el, 0, "from");
    const auto tm = structural::next_tag(el, 0, "to");
    if (fm) from = child_value(el.subspan(fm->begin), axis);
    if (tm) to = child_value(el.subspan(tm->begin), axis);
    if (!from) return Change::unchanged();
    uint32_t nf = 0, nt = 0;
    if (to && mode == "twoCell") {
        const auto s = shift_zero_based(*from, *to, shift);
        if (!s) return Change::unchanged();
        nf = *from <= *to ? s->lo : s->hi;
        nt = *from <= *to ? s->hi : s->lo;
    } else {
        const auto s = shift_zero_based(*from, *from, shift);
        if (!s) return Change::unchanged();
        nf = s->lo;
        if (to) {
            const int64_t moved = int64_t{*to} + (int64_t{nf} - *from);
            nt = static_cast<uint32_t>(std::clamp<int64_t>(moved, 0, shift.limit() - 1));
        }
    }
    std::string cur(as_text(el));
    bool changed = false;
    for (const auto& [name, v, has] : {std::tuple{"from", nf, true}, std::tuple{"to", nt, to.has_value()}}) {
        if (!has) continue;
        bool done = false;
        auto r = mutate::rewrite_elements_local(as_bytes(cur), name, [&](Bytes part) -> Change {
            if (done) return Change::unchanged();
            done = true;
            auto s = set_child(part, axis, v);
            return s ? Change::fresh(std::move(*s)) : Change::unchanged();
        });
        if (r) {
            cur = std::move(*r);
            changed = true;
        }
    }
    return changed ? Change::fresh(std::move(cur)) : Change::unchanged();
}

Rewrite from_text(std::optional<std::string> r) { return r ? Rewrite::fresh(std::move(*r)) : Rewrite::unchanged(); }

}  // namespace

Rewrite fixup_vml_drawing(Bytes part, const Shift& shift) {
    if (shift.delta == 0) return Rewrite::unchanged();
    if (shift.at == 0) return Rewrite::refused();
    return from_text(mutate::rewrite_elements_local(part, "shape", [&](Bytes el) { return vml_shape(el, shift); }));
}

Rewrite fixup_drawing_xml(Bytes part, const Shift& shift) {
    if (shift.delta == 0) return Rewrite::unchanged();
    if (shift.at == 0) return Rewrite::refused();
    std::string cur(as_text(part));
    bool changed = false;
    for (const std::string_view name : {"twoCellAnchor", "oneCellAnchor"}) {
        if (auto r = mutate::rewrite_elements_local(as_bytes(cur), name, [&](Bytes el) { return drawing_anchor(el, shift); })) {
            cur = std::move(*r);
            changed = true;
        }
    }
    return changed ? Rewrite::fresh(std::move(cur)) : Rewrite::unchanged();
}

Rewrite fixup_chart_xml(Bytes part, const Shift& shift, std::string_view sheet) {
    if (shift.delta == 0 || shift.at == 0) return Rewrite::unchanged();
    // Series formulas always name their sheet; nothing unqualified is ours to move.
    FormulaShifter fs(shift, sheet, false);
    return from_text(fs.shift_all(part, nullptr, "f", {}));
}

Rewrite fixup_threaded_comments_xml(Bytes part, const Shift& shift) {
    if (shift.delta == 0) return Rewrite::unchanged();
    if (shift.at == 0) return Rewrite::refused();
    return from_text(mutate::rewrite_elements_local(part, "threadedComment", [&](Bytes el) {
        return rewrite_range_attr(el, "ref", shift, BandRule::Clamp);
    }));
}

}  // namespace tavro::turbo::fixup
