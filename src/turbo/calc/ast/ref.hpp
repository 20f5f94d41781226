#pragma once
// The reference nodes of a parsed formula: the A1 core of a grid reference and the six forms a
// reference can take (local, sheet-qualified, 3-D, defined name, table, external book).
//
// Nothing here knows a workbook: whether a sheet, name or table exists is decided when the
// formula is evaluated. Rows and columns are 0-based; the text forms are 1-based.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavro::turbo::calc::ast {

// One cell of a reference. The flags record a "$" before the column letters or the row digits.
struct CellRef {
    uint32_t row = 0;  // 0 .. 1,048,575
    uint16_t col = 0;  // 0 .. 16,383
    bool col_abs = false;
    bool row_abs = false;

    bool operator==(const CellRef&) const = default;
};

// The A1 core of a grid reference. As the reader builds it, an Area's first cell holds the
// smaller row and the smaller column (each keeping the "$" of the coordinate it came with),
// and Rows and Cols hold first <= last. Whole rows and columns carry no "$" flags. A single
// cell written as a range (A1:A1) stays an Area.
struct RefCore {
    struct Cell {
        CellRef cell;
        bool operator==(const Cell&) const = default;
    };
    struct Area {
        CellRef first;
        CellRef last;
        bool operator==(const Area&) const = default;
    };
    struct Rows {
        uint32_t first = 0;
        uint32_t last = 0;
        bool operator==(const Rows&) const = default;
    };
    struct Cols {
        uint16_t first = 0;
        uint16_t last = 0;
        bool operator==(const Cols&) const = default;
    };

    std::variant<Cell, Area, Rows, Cols> form;

    bool operator==(const RefCore&) const = default;
};

// Parts of a structured (table) reference. Section names match ignoring ASCII letter case.
enum class TableSection : uint8_t { All = 0, Data = 1, Headers = 2, Totals = 3, ThisRow = 4 };

struct TableColRef {
    struct Column {
        std::string name;
        bool operator==(const Column&) const = default;
    };
    struct Span {
        std::string first;
        std::string last;
        bool operator==(const Span&) const = default;
    };

    std::variant<Column, Span> form;

    bool operator==(const TableColRef&) const = default;
};

// A reference as written in a formula. Names keep the letter case they were written in.
struct RefExpr {
    struct Local {
        RefCore core;
        bool operator==(const Local&) const = default;
    };
    struct Sheet {
        std::string sheet;  // quotes removed, doubled apostrophes collapsed
        RefCore core;
        bool operator==(const Sheet&) const = default;
    };
    struct Sheets3D {
        std::string first;
        std::string last;
        RefCore core;
        bool operator==(const Sheets3D&) const = default;
    };
    struct Name {
        std::string name;
        std::optional<std::string> sheet;
        bool operator==(const Name&) const = default;
    };
    struct Structured {
        std::string table;
        std::vector<TableSection> sections;
        std::vector<TableColRef> columns;
        std::optional<std::string> sheet;  // the classifier drops a sheet prefix: always absent
        bool operator==(const Structured&) const = default;
    };
    struct External {
        std::string book;
        std::string reference;  // kept as text; nothing after the book is parsed
        bool operator==(const External&) const = default;
    };

    std::variant<Local, Sheet, Sheets3D, Name, Structured, External> form;

    bool operator==(const RefExpr&) const = default;
};

}  // namespace tavro::turbo::calc::ast
