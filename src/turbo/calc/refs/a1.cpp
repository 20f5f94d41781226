#include "turbo/calc/refs/a1.hpp"

#include <algorithm>
#include <utility>

#include "grid/cell.hpp"
#include "text/space.hpp"

namespace tavro::turbo::calc::refs {

namespace {

ast::CellRef cell_ref(const grid::Cell& c) {
    return ast::CellRef{c.row, static_cast<uint16_t>(c.col), c.col_abs, c.row_abs};
}

Endpoint to_endpoint(const grid::Side& s) {
    using Shape = grid::Side::Shape;
    if (s.shape == Shape::Malformed) return {Endpoint::Malformed{}};
    if (s.off_grid) return {Endpoint::OutOfGrid{}};
    switch (s.shape) {
        case Shape::Cell: return {Endpoint::Cell{cell_ref(s.cell)}};
        case Shape::Row: return {Endpoint::Row{s.cell.row}};
        case Shape::Col: return {Endpoint::Col{static_cast<uint16_t>(s.cell.col)}};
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

Endpoint parse_endpoint(std::string_view side) { return to_endpoint(grid::read_side(side)); }

A1Parse parse_a1(std::string_view text) {
    text = tavro::text::trim_unicode_space(text);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        const grid::Side s = grid::read_side(text);
        if (s.shape != grid::Side::Shape::Cell) return {A1Parse::NotA1{}};
        if (s.off_grid) return {A1Parse::OutOfGrid{}};
        return {A1Parse::Ref{ast::RefCore{ast::RefCore::Cell{cell_ref(s.cell)}}}};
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
    return grid::a1(grid::Cell{cell.row, cell.col, cell.row_abs, cell.col_abs});
}

std::string core_to_a1(const ast::RefCore& core) {
    struct Visit {
        std::string operator()(const ast::RefCore::Cell& c) const { return cell_to_a1(c.cell); }
        std::string operator()(const ast::RefCore::Area& a) const {
            return cell_to_a1(a.first) + ":" + cell_to_a1(a.last);
        }
        std::string operator()(const ast::RefCore::Rows& r) const { return grid::rows_a1(r.first, r.last); }
        std::string operator()(const ast::RefCore::Cols& c) const { return grid::cols_a1(c.first, c.last); }
    };
    return std::visit(Visit{}, core.form);
}

}  // namespace tavro::turbo::calc::refs
