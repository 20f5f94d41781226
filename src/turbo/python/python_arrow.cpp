// The hand-over of record batches to pyarrow: a one-batch ArrowArrayStream passed by address to
// pyarrow.RecordBatchReader._import_from_c, then read_next_batch(). pyarrow takes the buffers
// over by reference; nothing is copied.
#include "arrow/export.hpp"
#include "error/python_error.hpp"
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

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

// "arrow error: {type qualname}: {str(exc)}" for the Python exception currently set.
[[noreturn]] void replace_python_error() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    py::Ref t = py::Ref::steal(type), v = py::Ref::steal(value), trace = py::Ref::steal(tb);
    std::string name = "<unknown>";
    if (t) {
        py::Ref q = py::Ref::steal(PyObject_GetAttrString(t.get(), "__qualname__"));
        if (q && PyUnicode_Check(q.get())) name = py::to_utf8(q.get());
        PyErr_Clear();
    }
    std::string text = ": <exception str() failed>";
    if (v) {
        py::Ref s = py::Ref::steal(PyObject_Str(v.get()));
        if (s) text = ": " + py::to_utf8(s.get());
        PyErr_Clear();
    }
    tavro::error::raise({tavro::error::kind::ArrowError{name + text}, {}});
}

}  // namespace

void raise_arrow_err(const arrow::Error& e) { tavro::error::raise({tavro::error::kind::ArrowError{e.message}, {}}); }

py::Ref record_batch_to_py(arrow::RecordBatch batch) {
    ArrowArrayStream stream{};
    if (auto r = arrow::export_stream(std::move(batch), &stream); !r) raise_arrow_err(r.error());
    struct ReleaseIfOwned {
        ArrowArrayStream* s;
        ~ReleaseIfOwned() {
            if (s->release) s->release(s);  // pyarrow did not take it over
        }
    } guard{&stream};

    PyObject* cls = record_batch_reader_class();
    if (!cls) replace_python_error();
    py::Ref address = py::check(py::Ref::steal(PyLong_FromVoidPtr(&stream)));
    py::Ref reader = py::Ref::steal(PyObject_CallMethod(cls, "_import_from_c", "O", address.get()));
    if (!reader) replace_python_error();
    py::Ref out = py::Ref::steal(PyObject_CallMethod(reader.get(), "read_next_batch", nullptr));
    if (!out) replace_python_error();
    return out;
}

}  // namespace tavro::turbo::python
