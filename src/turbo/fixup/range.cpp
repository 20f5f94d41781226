#include <algorithm>
#include <charconv>

#include "grid/cell.hpp"
#include "turbo/fixup/fixup.hpp"
#include "turbo/structural/a1.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::fixup {

namespace {

bool is_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<A1Part> parse_piece(std::string_view p) {
    size_t i = 0;
    const bool lead = i < p.size() && p[i] == '$';
    if (lead) ++i;
    const size_t lb = i;
    while (i < p.size() && is_letter(p[i])) ++i;
    const size_t nl = i - lb;
    bool mid = false;
    if (nl > 0 && i < p.size() && p[i] == '$') {
        mid = true;
        ++i;
    }
    const size_t db = i;
    while (i < p.size() && is_digit(p[i])) ++i;
    const size_t nd = i - db;
    if (i != p.size() || nl > 3 || (nl == 0 && nd == 0)) return std::nullopt;
    uint32_t col = nl > 0 ? grid::letters_number(p.substr(lb, nl)).value_or(0) : 0;
    uint32_t row = 0;
    if (nd > 0) {
        const auto r = std::from_chars(p.data() + db, p.data() + i, row);
        if (r.ec != std::errc()) return std::nullopt;
    }
    if (nl > 0 && nd > 0) return CellPart{row, col, mid, lead};
    if (nl > 0) return ColPart{col, lead};
    return RowPart{row, lead};
}

// The coordinate of a part on the edited axis, and a setter.
std::optional<uint32_t> axis_of(const A1Part& p, bool is_col) { return is_col ? part_col(p) : part_row(p); }
void set_axis(A1Part& p, bool is_col, uint32_t v) {
    std::visit(
        [&](auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, CellPart>) {
                (is_col ? x.col : x.row) = v;
            } else if constexpr (std::is_same_v<T, RowPart>) {
                if (!is_col) x.row = v;
            } else {
                if (is_col) x.col = v;
            }
        },
        p);
}

}  // namespace

std::optional<std::vector<A1Part>> parse_a1_range(std::string_view text) {
    std::vector<A1Part> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        const auto piece = parse_piece(text.substr(from, colon == std::string_view::npos ? text.npos : colon - from));
        if (!piece) return std::nullopt;
        parts.push_back(*piece);
        if (parts.size() > 2) return std::nullopt;
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    return parts;
}

std::string serialize_part(const A1Part& part) {
    std::string out;
    char buf[grid::MAX_LETTERS];
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, CellPart>) {
                if (x.col_abs) out.push_back('$');
                out.append(buf, grid::write_letters(buf, x.col));
                if (x.row_abs) out.push_back('$');
                write::xml::write_u32(out, x.row);
            } else if constexpr (std::is_same_v<T, RowPart>) {
                if (x.abs) out.push_back('$');
                write::xml::write_u32(out, x.row);
            } else {
                if (x.abs) out.push_back('$');
                out.append(buf, grid::write_letters(buf, x.col));
            }
        },
        part);
    return out;
}

std::string serialize_range(const std::vector<A1Part>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back(':');
        out.append(serialize_part(parts[i]));
    }
    return out;
}

std::optional<uint32_t> part_col(const A1Part& part) {
    if (const auto* c = std::get_if<CellPart>(&part)) return c->col;
    if (const auto* c = std::get_if<ColPart>(&part)) return c->col;
    return std::nullopt;
}

std::optional<uint32_t> part_row(const A1Part& part) {
    if (const auto* c = std::get_if<CellPart>(&part)) return c->row;
    if (const auto* c = std::get_if<RowPart>(&part)) return c->row;
    return std::nullopt;
}

std::optional<refshift::Span> shift_band(uint32_t lo, uint32_t hi, const Shift& shift, BandRule rule) {
    if (shift.delta < 0) {
        const int64_t end = shift.band_end();
        const bool lo_in = lo >= shift.at && lo < end;
        const bool hi_in = hi >= shift.at && hi < end;
        if (lo_in && rule == BandRule::Drop) return std::nullopt;
        if (lo_in && hi_in && rule == BandRule::Collapse) {
            const uint32_t v = std::max<uint32_t>(shift.at - 1, 1);
            return refshift::Span{v, v};
        }
    }
    // Ranges that reach past the grid as stored (a col range to 16384 is common, larger seen):
    // judged on the grid.
    const uint32_t lim = shift.limit();
    if (lo > lim) return std::nullopt;
    return refshift::shift_span(lo, std::min(hi, lim), shift);
}

Change shift_a1_range(std::string_view text, const Shift& shift, BandRule rule) {
    if (shift.delta == 0 || shift.at == 0) return Change::unchanged();
    auto parts = parse_a1_range(text);
    if (!parts) return Change::unchanged();
    const A1Part& first = parts->front();
    const A1Part& last = parts->back();
    const auto a = axis_of(first, shift.is_col);
    const auto b = axis_of(last, shift.is_col);
    // A whole-row range under a column edit (and the reverse) does not move.
    for (const auto& p : *parts) {
        if (!axis_of(p, shift.is_col)) return Change::unchanged();
    }
    const uint32_t lo = std::min(*a, *b), hi = std::max(*a, *b);
    const auto span = shift_band(lo, hi, shift, rule);
    if (!span) return Change::dropped();
    if (span->lo == lo && span->hi == hi) return Change::unchanged();
    const bool ascending = *a <= *b;
    set_axis(parts->front(), shift.is_col, ascending ? span->lo : span->hi);
    set_axis(parts->back(), shift.is_col, ascending ? span->hi : span->lo);
    if (parts->size() == 1) set_axis(parts->front(), shift.is_col, span->lo);
    // A range collapsed onto one cell is written as that cell.
    if (parts->size() == 2) {
        const auto* x = std::get_if<CellPart>(&parts->front());
        const auto* y = std::get_if<CellPart>(&parts->back());
        if (x && y && x->row == y->row && x->col == y->col && x->row_abs == y->row_abs && x->col_abs == y->col_abs)
            parts->pop_back();
    }
    std::string out = serialize_range(*parts);
    if (out == text) return Change::unchanged();
    return Change::fresh(std::move(out));
}

Change shift_multi_ref(std::string_view text, const Shift& shift, BandRule rule, bool allow_drop) {
    std::string out;
    bool changed = false;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t e = text.find(' ', i);
        if (e == std::string_view::npos) e = text.size();
        const std::string_view piece = text.substr(i, e - i);
        i = e;
        Change c = shift_a1_range(piece, shift, rule);
        std::string_view kept = piece;
        if (c.kind == Change::Kind::Dropped) {
            if (allow_drop) {
                changed = true;
                continue;
            }
        } else if (c.kind == Change::Kind::New) {
            changed = true;
            kept = c.text;
        }
        if (!out.empty()) out.push_back(' ');
        out.append(kept);
    }
    if (!changed) return Change::unchanged();
    return Change::fresh(std::move(out));
}

Change rewrite_range_attr(Bytes element, std::string_view attr, const Shift& shift, BandRule rule) {
    const auto s = mutate::attr_value_span(element, attr);
    if (!s) return Change::unchanged();
    Change c = shift_a1_range(as_text(element).substr(s->start, s->end - s->start), shift, rule);
    if (c.kind != Change::Kind::New) return c;
    return Change::fresh(with_attr(element, attr, c.text));
}

}  // namespace tavro::turbo::fixup
