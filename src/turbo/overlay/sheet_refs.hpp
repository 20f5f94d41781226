#pragma once
// Where a row or cell element of a worksheet part stands, as every reader of the editor works it
// out: a row's number is its `r` attribute (decimal, an optional '+', white space around it
// ignored), else the previous row's number plus one; a cell's column is the leading letters of
// its `r` (either case; the digits after them are not read, the row element decides the row),
// else the previous cell's column plus one. A row off the grid, more than three letters or a
// column past XFD is a Format error, never a number wrapped into the grid.
#include <cstdint>

#include "turbo/error/error.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::overlay {

// The number of the row element `tag`; `previous` is the number of the row before it (0 before
// the first).
error::Result<uint32_t> row_number(const structural::Markup& tag, uint32_t previous);

// The column of the cell element `tag` of row `row`; `next_col` is the column a cell without
// letters takes (1 for the first cell of a row).
error::Result<uint32_t> cell_column(const structural::Markup& tag, uint32_t next_col, uint32_t row);

}  // namespace tavro::turbo::overlay
