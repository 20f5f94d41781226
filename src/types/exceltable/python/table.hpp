#pragma once
// _ExcelTable.
#include "data/python/callables.hpp"
#include "py/py.hpp"
#include "types/exceltable/excel_table.hpp"

namespace tavro::types::exceltable::python {

struct PyTable : ExcelTable {
    py::BorrowFlag borrow;
    data::python::HeldCallables callables;
    PyTable(ExcelTable&& t, data::python::HeldCallables c) : ExcelTable(std::move(t)), callables(std::move(c)) {}
    std::string label() const { return "table \"" + name + "\""; }
};

py::Ref make_table(ExcelTable&& table, data::python::HeldCallables callables);

// The table's batch as a pyarrow.RecordBatch, converted holding the lock (to_arrow and the
// eager load).
py::Ref table_to_pyarrow(const PyTable& t);

}  // namespace tavro::types::exceltable::python
