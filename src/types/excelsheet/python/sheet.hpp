#pragma once
// _ExcelSheet and the cell-error classes.
#include <vector>

#include "data/arrow_columns.hpp"
#include "data/python/callables.hpp"
#include "py/py.hpp"
#include "types/excelsheet/excel_sheet.hpp"

namespace tavro::types::excelsheet::python {

struct PySheet : ExcelSheet {
    py::BorrowFlag borrow;
    data::python::HeldCallables callables;
    PySheet(ExcelSheet&& s, data::python::HeldCallables c) : ExcelSheet(std::move(s)), callables(std::move(c)) {}
    std::string label() const { return "sheet \"" + name + "\""; }
};

py::Ref make_sheet(ExcelSheet&& sheet, data::python::HeldCallables callables);

// After a conversion, holding the lock: the promotion warnings, then the batch to pyarrow or the
// error with its last context line. Shared by to_arrow and the eager load.
py::Ref finish_sheet_conversion(error::Result<arrow::RecordBatch> batch,
                                const std::vector<data::DTypePromotion>& promotions, const std::string& sheet_name);

// A new CellErrors holding the records.
py::Ref make_cell_errors(std::vector<data::CellErrorRecord> errors);

}  // namespace tavro::types::excelsheet::python
