#include "arrow/python_pyarrow.hpp"

#include "arrow/export.hpp"

namespace tavro::arrow {

namespace {

py::OnceObject g_reader_class;

// pyarrow.RecordBatchReader, imported on first use. A failed import stores nothing, so a later
// call tries again (pyarrow may have been installed meanwhile).
PyObject* record_batch_reader_class() {
    return g_reader_class.get([]() -> PyObject* {
        py::Ref pa = py::Ref::steal(PyImport_ImportModule("pyarrow"));
        if (!pa) return nullptr;
        return PyObject_GetAttrString(pa.get(), "RecordBatchReader");
    });
}

}  // namespace

py::Ref import_into_pyarrow(RecordBatch batch, Error& export_error) {
    ArrowArrayStream stream{};
    if (auto r = export_stream(std::move(batch), &stream); !r) {
        export_error = r.error();
        return {};
    }
    struct ReleaseIfOwned {
        ArrowArrayStream* s;
        ~ReleaseIfOwned() {
            if (s->release) s->release(s);  // pyarrow did not take it over
        }
    } guard{&stream};
    PyObject* cls = record_batch_reader_class();
    if (!cls) return {};
    py::Ref address = py::check(py::Ref::steal(PyLong_FromVoidPtr(&stream)));
    py::Ref reader = py::Ref::steal(PyObject_CallMethod(cls, "_import_from_c", "O", address.get()));
    if (!reader) return {};
    return py::Ref::steal(PyObject_CallMethod(reader.get(), "read_next_batch", nullptr));
}

}  // namespace tavro::arrow
