#pragma once
// Placing one value or one style into a model sheet by 1-based position (the model's sorted
// insertion, under the names the converters use).
#include "turbo/write/model/cells.hpp"

namespace tavro::turbo::write::python {

using model::cell_at;
using model::row_at;
using model::set_cell;
using model::set_cell_style;

}  // namespace tavro::turbo::write::python
