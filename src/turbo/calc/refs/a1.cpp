#include "turbo/calc/refs/a1.hpp"

#include <algorithm>
#include <utility>

#include "grid/cell.hpp"
#include "turbo/formula/formula.hpp"
#include "turbo/structural/a1.hpp"
#include "text/space.hpp"

namespace tavro::turbo::calc::refs {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What one side of a range looks like, before the grid is consulted.
enum class Shape : uint8_t { Cell, Row, Col, Malformed };

struct Side {
    Shape shape = Shape::Malformed;
    bool off_grid = false;
    ast::CellRef cell;  // row and col hold the 0-based coordinates the shape has
};

// Row digits: 1-9 first, digits after; 1-based value with overflow checks. Returns false when
// malformed; `off_grid` is set for a well-formed number beyond the last row.
bool read_row(std::string_view s, uint32_t& row0, bool& off_grid) {
    if (s.empty() || s[0] < '1' || s[0] > '9') return false;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return false;
        const auto d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (v > MAX_ROWS) {
        off_grid = true;
        return true;
    }
    row0 = static_cast<uint32_t>(v - 1);
    return true;
}

Side read_side(std::string_view s) {
    Side out;
    size_t i = 0;
    if (i < s.size() && s[i] == '$') {
        out.cell.col_abs = true;
        ++i;
    }
    const size_t letters_at = i;
    while (i < s.size() && is_letter(s[i])) ++i;
    const std::string_view letters = s.substr(letters_at, i - letters_at);
    if (i < s.size() && s[i] == '$') {
        out.cell.row_abs = true;
        ++i;
    }
    const std::string_view digits = s.substr(i);
    if (letters.size() > MAX_COL_LETTERS) return out;

    uint32_t col1 = 0;
    if (!letters.empty()) {
        col1 = grid::letters_number(letters).value_or(0);
        if (col1 > MAX_COLS) out.off_grid = true;
        else out.cell.col = static_cast<uint16_t>(col1 - 1);
    }
    if (!letters.empty() && !digits.empty()) {
        if (!read_row(digits, out.cell.row, out.off_grid)) {
            out.off_grid = false;
            return out;
        }
        out.shape = Shape::Cell;
        return out;
    }
    if (letters.empty()) {
        if (!read_row(digits, out.cell.row, out.off_grid)) return out;
        out.shape = Shape::Row;
        return out;
    }
    // Letters alone: a "$" after them has no row to stand before.
    if (out.cell.row_abs) {
        out.off_grid = false;
        return out;
    }
    out.shape = Shape::Col;
    return out;
}

Endpoint to_endpoint(const Side& s) {
    if (s.shape == Shape::Malformed) return {Endpoint::Malformed{}};
    if (s.off_grid) return {Endpoint::OutOfGrid{}};
    switch (s.shape) {
        case Shape::Cell: return {Endpoint::Cell{s.cell}};
        case Shape::Row: return {Endpoint::Row{s.cell.row}};
        case Shape::Col: return {Endpoint::Col{s.cell.col}};
        case Shape::Malformed: break;
    }
    return {Endpoint::Malformed{}};
}

// One coordinate of a normalised area: the smaller value keeps its own "$", and on a tie the
// first corner keeps the first side's flag and the last corner the second side's.
template <class T>
void order(T a, bool a_abs, T b, bool b_abs, T& lo, bool& lo_abs, T& hi, bool& hi_abs) {
    if (a <= b) {
        lo = a, lo_abs = a_abs, hi = b, hi_abs = b_abs;
    } else {
        lo = b, lo_abs = b_abs, hi = a, hi_abs = a_abs;
    }
}

}  // namespace

Endpoint parse_endpoint(std::string_view side) { return to_endpoint(read_side(side)); }

A1Parse parse_a1(std::string_view text) {
    text = tavro::text::trim_unicode_space(text);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        const Side s = read_side(text);
        if (s.shape != Shape::Cell) return {A1Parse::NotA1{}};
        if (s.off_grid) return {A1Parse::OutOfGrid{}};
        return {A1Parse::Ref{ast::RefCore{ast::RefCore::Cell{s.cell}}}};
    }
    const Endpoint a = parse_endpoint(tavro::text::trim_unicode_space(text.substr(0, colon)));
    const Endpoint b = parse_endpoint(tavro::text::trim_unicode_space(text.substr(colon + 1)));
    if (std::holds_alternative<Endpoint::OutOfGrid>(a.form)) return {A1Parse::OutOfGrid{}};
    if (const auto* ca = std::get_if<Endpoint::Cell>(&a.form)) {
        if (const auto* cb = std::get_if<Endpoint::Cell>(&b.form)) {
            ast::RefCore::Area area;
            order(ca->cell.row, ca->cell.row_abs, cb->cell.row, cb->cell.row_abs, area.first.row,
                  area.first.row_abs, area.last.row, area.last.row_abs);
            order(ca->cell.col, ca->cell.col_abs, cb->cell.col, cb->cell.col_abs, area.first.col,
                  area.first.col_abs, area.last.col, area.last.col_abs);
            return {A1Parse::Ref{ast::RefCore{area}}};
        }
    }
    if (const auto* ra = std::get_if<Endpoint::Row>(&a.form)) {
        if (const auto* rb = std::get_if<Endpoint::Row>(&b.form))
            return {A1Parse::Ref{ast::RefCore{ast::RefCore::Rows{std::min(ra->row, rb->row), std::max(ra->row, rb->row)}}}};
    }
    if (const auto* ka = std::get_if<Endpoint::Col>(&a.form)) {
        if (const auto* kb = std::get_if<Endpoint::Col>(&b.form))
            return {A1Parse::Ref{ast::RefCore{ast::RefCore::Cols{std::min(ka->col, kb->col), std::max(ka->col, kb->col)}}}};
    }
    // A far side off the grid makes the whole text off the grid, whatever the near side was:
    // B:XFE1 reads as a broken reference, not as a name.
    if (std::holds_alternative<Endpoint::OutOfGrid>(b.form)) return {A1Parse::OutOfGrid{}};
    return {A1Parse::NotA1{}};
}

std::string cell_to_a1(const ast::CellRef& cell) {
    std::string out;
    if (cell.col_abs) out.push_back('$');
    out += formula::index_to_letters(static_cast<uint32_t>(cell.col) + 1);
    if (cell.row_abs) out.push_back('$');
    out += std::to_string(static_cast<uint64_t>(cell.row) + 1);
    return out;
}

std::string core_to_a1(const ast::RefCore& core) {
    struct Visit {
        std::string operator()(const ast::RefCore::Cell& c) const { return cell_to_a1(c.cell); }
        std::string operator()(const ast::RefCore::Area& a) const {
            return cell_to_a1(a.first) + ":" + cell_to_a1(a.last);
        }
        std::string operator()(const ast::RefCore::Rows& r) const {
            return std::to_string(static_cast<uint64_t>(r.first) + 1) + ":" +
                   std::to_string(static_cast<uint64_t>(r.last) + 1);
        }
        std::string operator()(const ast::RefCore::Cols& c) const {
            return formula::index_to_letters(static_cast<uint32_t>(c.first) + 1) + ":" +
                   formula::index_to_letters(static_cast<uint32_t>(c.last) + 1);
        }
    };
    return std::visit(Visit{}, core.form);
}

}  // namespace tavro::turbo::calc::refs
