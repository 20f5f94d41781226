#pragma once
// Pivot tables of a sheet dict, into the model's descriptors, each checked against the sheet's
// values (so those must be in place, rows in ascending order, before this runs). Throws
// py::PyErrAlreadySet with a ValueError or the conversion's TypeError set.
#include <vector>

#include "py/py.hpp"
#include "turbo/write/model/model.hpp"
#include "turbo/write/pivot/pivot_spec.hpp"

namespace tavro::turbo::write::python {

// [{"name"?, "source_range" | "source" | "range", "rows"?, "cols"?, "data"?: [{"field", "agg"?}],
//   "target_cell" | "target"}]
std::vector<pivot::PivotTableSpec> parse_pivots(PyObject* value, const model::Sheet& sheet);

}  // namespace tavro::turbo::write::python
