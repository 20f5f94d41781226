#pragma once
// Checks of the cell and range texts the sheet-dict keys carry, before they reach the writers:
// a text must name cells on the grid of the sheet it belongs to, so that no part is written that
// Excel has to repair. A bad text is a ValueError naming the dict and key (`where`, e.g.
// "tables[0] 'ref'"). Everything throws py::PyErrAlreadySet with the Python exception set.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::turbo::write::python {

// A rectangle of cells, 1-based, first <= last on each axis.
struct GridRange {
    uint32_t first_row = 1;
    uint32_t first_col = 1;
    uint32_t last_row = 1;
    uint32_t last_col = 1;

    bool is_cell() const { return first_row == last_row && first_col == last_col; }
    uint32_t width() const { return last_col - first_col + 1; }
    uint32_t height() const { return last_row - first_row + 1; }
    bool overlaps(const GridRange& o) const {
        return first_row <= o.last_row && o.first_row <= last_row && first_col <= o.last_col &&
               o.first_col <= last_col;
    }
    // "B3" for one cell, else "A1:C10".
    std::string a1() const;
};

// A cell or range on the grid, "$" anchors allowed, corners in either order (they are put in
// order). A sheet qualifier is allowed when it names `sheet` (letter case aside) and is dropped.
GridRange range_on_sheet(std::string_view text, std::string_view sheet, const std::string& where);
// The same for exactly one cell.
GridRange cell_on_sheet(std::string_view text, std::string_view sheet, const std::string& where);

// A place inside the workbook for a link: "Sheet!A1" (any sheet, checked and quoted as
// checked_range does) or a text without a sheet qualifier, kept as given (a cell of the same
// sheet or a defined name).
std::string checked_location(std::string_view text, const std::string& where);

// Rows and columns repeated on every printed page: "1:2", "$A:$B" or both joined by ",", each
// part optionally qualified by `sheet`. Returns the defined-name formula, columns first, every
// part qualified by the sheet name (quoted when needed) and anchored: "'My Data'!$A:$B,'My Data'!$1:$2".
std::string checked_print_titles(std::string_view text, std::string_view sheet, const std::string& where);

}  // namespace tavro::turbo::write::python
