#pragma once
// Row and column dimensions of a sheet dict.
//
// apply_row_dims: "row_dims" = [{row (1-based) | row_idx (0-based), height?, hidden?, style?}];
// sets height (custom height exactly when given), hidden and a pending row style on the addressed
// row, creating an empty row in row order when the sheet has none.
// apply_col_dims: "col_dims" = [{min | col, max?, width?, hidden?, style?}], 1-based; appends one
// column span per item, in the order given, with a pending column style.
// `value` null means the key is absent (nothing happens); None is refused like any non-list.
// Rows and columns outside the grid raise ValueError naming the key.
#include "py/py.hpp"
#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::python {

void apply_row_dims(model::Sheet& sheet, PyObject* value);
void apply_col_dims(model::Sheet& sheet, PyObject* value);

}  // namespace tavro::turbo::write::python
