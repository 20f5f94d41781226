#pragma once
// The hand-over of a record batch to pyarrow: a one-batch ArrowArrayStream passed by address to
// pyarrow.RecordBatchReader._import_from_c, then read_next_batch(). pyarrow takes the buffers
// over by reference; nothing is copied.
#include "arrow/array.hpp"
#include "py/py.hpp"

namespace tavro::arrow {

// The pyarrow.RecordBatch, or a null Ref with the Python exception set when pyarrow is missing
// or refuses the batch. A batch that cannot be exported is returned as `export_error` instead
// (and no Python exception is set).
py::Ref import_into_pyarrow(RecordBatch batch, Error& export_error);

}  // namespace tavro::arrow
