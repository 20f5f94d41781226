#pragma once
// Placing one value or one style into a model sheet by 1-based position. Rows are kept in
// ascending order and cells in column order: both are found by binary search, and a missing row
// or cell is inserted where it belongs.
#include <cstdint>
#include <memory>

#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::python {

// The row numbered `row`, inserted (empty) in row order when the sheet has none.
model::Row& row_at(model::Sheet& sheet, uint32_t row);
// The cell at `col` of `row`, inserted (empty, unstyled) in column order when missing.
model::Cell& cell_at(model::Row& row, uint32_t col);

// An existing cell takes the value and keeps its style.
void set_cell(model::Sheet& sheet, uint32_t row, uint32_t col, model::CellValue value);
// An existing cell takes the style and keeps its value.
void set_cell_style(model::Sheet& sheet, uint32_t row, uint32_t col,
                    std::shared_ptr<const style_engine::StyleDesc> style);

}  // namespace tavro::turbo::write::python
