#pragma once
// Handing read_excel's record batches to Python: to pyarrow through the C stream interface, or
// as Arrow PyCapsules; and the warnings about columns widened during a conversion.
#include <string>
#include <vector>

#include "arrow/array.hpp"
#include "data/arrow_columns.hpp"
#include "error/error.hpp"
#include "py/py.hpp"

namespace tavro::data::python {

// The pyarrow.RecordBatch sharing the batch's buffers. When pyarrow fails (or is missing) the
// Python exception is left set and a null Ref returned.
py::Ref record_batch_to_pyarrow(arrow::RecordBatch batch);

// The same, with a pyarrow failure as the arrow-error kind ("{type}: {text}") carrying `context`.
py::Ref record_batch_to_pyarrow_or_raise(arrow::RecordBatch batch, const std::string& context);

// One UserWarning per promotion, in order, naming `what` (`sheet "Data"`). A warning turned
// into an error by the warning filters is raised (PyErrAlreadySet) and ends the list.
void warn_dtype_promotions(const std::vector<DTypePromotion>& promotions, const std::string& what);

// A PyCapsule "arrow_schema" holding the exported schema.
py::Ref schema_capsule(const arrow::Schema& schema);
// (PyCapsule "arrow_schema", PyCapsule "arrow_array"): the batch as one non-nullable struct
// array with an empty name. `requested_schema` is None or an "arrow_schema" capsule; the batch
// is exported in its own types either way.
py::Ref record_batch_capsules(const arrow::RecordBatch& batch, PyObject* requested_schema);

// A PyCapsule "arrow_array_stream" yielding the batch once, for `__arrow_c_stream__`;
// `requested_schema` as above.
py::Ref record_batch_stream_capsule(arrow::RecordBatch batch, PyObject* requested_schema);

}  // namespace tavro::data::python
