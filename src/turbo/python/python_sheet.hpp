#pragma once
// _TurboSheet and the one hand-over of Arrow record batches to pyarrow.
#include "arrow/array.hpp"
#include "py/py.hpp"
#include "turbo/mod.hpp"

namespace tavro::turbo::python {

// A new _TurboSheet owning `sheet`; it takes the load's style table when the mask asked for
// styles or conditional formats.
py::Ref make_turbo_sheet(TurboSheet&& sheet, TurboWorkbook&& workbook, uint32_t mask);

// Hands `batch` to pyarrow through the C stream interface and returns the pyarrow.RecordBatch
// (sharing the buffers). Any failure, pyarrow missing included, is raised as ArrowError.
py::Ref record_batch_to_py(arrow::RecordBatch batch);

// "arrow error: {}" for a failure of the Arrow layer.
[[noreturn]] void raise_arrow_err(const arrow::Error& e);

}  // namespace tavro::turbo::python
