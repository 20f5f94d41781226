#pragma once
// The Python classes ColumnInfo and ColumnInfoNoDtype: new objects holding copies.
#include <vector>

#include "py/py.hpp"
#include "types/excelsheet/column_info/column_info.hpp"

namespace tavro::types::excelsheet::column_info::python {

py::Ref column_info_to_py(const ColumnInfo& c);
py::Ref column_infos_to_py(const std::vector<ColumnInfo>& columns);
// A new reference, or null with the Python exception set.
PyObject* column_info_no_dtype_to_py(const ColumnInfoNoDtype& c);

}  // namespace tavro::types::excelsheet::column_info::python
