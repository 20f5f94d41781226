#pragma once
// A1 reference text of formulas: reading a reference (cell, range, whole rows, whole columns)
// into its core, reading one side of a range, and writing a cell back as text.
//
// Distinct from the lenient package-attribute readers of turbo/structural: here the shape of
// the text decides between "a reference", "a reference off the grid" (which a formula turns
// into #REF!) and "not A1 at all" (which may still be a defined name).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "grid/cell.hpp"
#include "turbo/calc/ast/ref.hpp"

namespace tavro::turbo::calc::refs {

inline constexpr uint32_t MAX_ROWS = grid::MAX_ROWS;
inline constexpr uint32_t MAX_COLS = grid::MAX_COLS;

struct A1Parse {
    struct Ref {
        ast::RefCore core;
        bool operator==(const Ref&) const = default;
    };
    // Shaped like a reference, but a column beyond XFD or a row beyond 1,048,576.
    struct OutOfGrid {
        bool operator==(const OutOfGrid&) const = default;
    };
    struct NotA1 {
        bool operator==(const NotA1&) const = default;
    };

    std::variant<Ref, OutOfGrid, NotA1> form;

    bool operator==(const A1Parse&) const = default;
};

// One side of a range.
struct Endpoint {
    struct Cell {
        ast::CellRef cell;
        bool operator==(const Cell&) const = default;
    };
    struct Row {
        uint32_t row = 0;  // 0-based
        bool operator==(const Row&) const = default;
    };
    struct Col {
        uint16_t col = 0;  // 0-based
        bool operator==(const Col&) const = default;
    };
    struct OutOfGrid {
        bool operator==(const OutOfGrid&) const = default;
    };
    struct Malformed {
        bool operator==(const Malformed&) const = default;
    };

    std::variant<Cell, Row, Col, OutOfGrid, Malformed> form;

    bool operator==(const Endpoint&) const = default;
};

// One side of a range, already trimmed: "$B$3" (a cell), "5" or "$5" (a row), "C" or "$C" (a
// column). A leading zero, four letters, a "$" after bare column letters or any other byte is
// Malformed; a column beyond XFD or a row beyond 1,048,576 is OutOfGrid.
Endpoint parse_endpoint(std::string_view side);

// A reference text, white space (Unicode) around it and around the ":" ignored. A single cell
// needs letters and digits (A and 1 alone are not A1: whole rows and columns need A:A, 3:3).
// Ranges are normalised so that the first corner is the top-left one.
A1Parse parse_a1(std::string_view text);

// "$" if col_abs, the column letters, "$" if row_abs, the 1-based row. No grid limit.
std::string cell_to_a1(const ast::CellRef& cell);

// A core back to text: B3, A1:C4, 2:5 (whole rows), B:D (whole columns).
std::string core_to_a1(const ast::RefCore& core);

}  // namespace tavro::turbo::calc::refs
