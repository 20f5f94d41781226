#pragma once
// _ExcelTable.
#include "py/py.hpp"
#include "types/exceltable/excel_table.hpp"

namespace tavro::types::exceltable::python {

struct PyTable : ExcelTable {
    py::BorrowFlag borrow;
    explicit PyTable(ExcelTable&& t) : ExcelTable(std::move(t)) {}
    std::string label() const { return "table \"" + name + "\""; }
};

py::Ref make_table(ExcelTable&& table);

// The table's batch as a pyarrow.RecordBatch, converted holding the lock (to_arrow and the
// eager load).
py::Ref table_to_pyarrow(const PyTable& t);

}  // namespace tavro::types::exceltable::python
