#include "data/python/callables.hpp"

#include <memory>

#include "error/python_error.hpp"
#include "py/args.hpp"

namespace tavro::data::python {

using types::excelsheet::PredicateNotBool;
using types::excelsheet::PredicateOutcome;
using types::excelsheet::PredicateRaised;

namespace {

// A strong reference that may be dropped on any thread: the lock is taken for the release.
struct HeldObject {
    PyObject* object;
    explicit HeldObject(PyObject* o) : object(o) { Py_INCREF(o); }
    ~HeldObject() {
        py::Gil gil;
        Py_DECREF(object);
    }
    HeldObject(const HeldObject&) = delete;
    HeldObject& operator=(const HeldObject&) = delete;
};

// The exception a predicate raised on this thread, normalised; raw pointers because a
// thread-local destructor could run without the interpreter lock. Only touched under the lock.
struct KeptException {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;

    void clear() {
        Py_CLEAR(type);
        Py_CLEAR(value);
        Py_CLEAR(traceback);
    }
};
thread_local KeptException t_kept;

// Moves the current Python exception into the thread's slot and returns its rendering.
std::string keep_current_exception() {
    t_kept.clear();
    PyErr_Fetch(&t_kept.type, &t_kept.value, &t_kept.traceback);
    PyErr_NormalizeException(&t_kept.type, &t_kept.value, &t_kept.traceback);
    if (t_kept.value && t_kept.traceback) PyException_SetTraceback(t_kept.value, t_kept.traceback);
    return t_kept.value ? render_exception(t_kept.value) : std::string("<unknown error>");
}

PredicateOutcome outcome_of(py::Ref result) {
    if (!result) return PredicateRaised{keep_current_exception()};
    if (!PyBool_Check(result.get()))
        return PredicateNotBool{"TypeError: '" + py::type_name(result.get()) + "' object cannot be converted to 'PyBool'"};
    return result.get() == Py_True;
}

}  // namespace

std::string render_exception(PyObject* exception) {
    std::string out = "<unknown>";
    py::Ref qual = py::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception)), "__qualname__"));
    if (qual && PyUnicode_Check(qual.get())) out = py::to_utf8(qual.get());
    PyErr_Clear();
    py::Ref text = py::Ref::steal(PyObject_Str(exception));
    if (text) out += ": " + py::to_utf8(text.get());
    PyErr_Clear();
    return out;
}

std::string take_current_exception_text() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    py::Ref t = py::Ref::steal(type), v = py::Ref::steal(value), trace = py::Ref::steal(tb);
    return v ? render_exception(v.get()) : std::string("<unknown>");
}

types::excelsheet::SkipRows::Predicate skip_rows_predicate(PyObject* callable) {
    auto held = std::make_shared<HeldObject>(callable);
    return [held](uint64_t row) -> PredicateOutcome {
        py::Gil gil;
        py::Ref arg = py::Ref::steal(PyLong_FromUnsignedLongLong(row));
        if (!arg) return PredicateRaised{keep_current_exception()};
        return outcome_of(py::Ref::steal(PyObject_CallFunctionObjArgs(held->object, arg.get(), nullptr)));
    };
}

types::excelsheet::SelectedColumns::Predicate use_columns_predicate(PyObject* callable, ColumnObjectMaker make_column) {
    auto held = std::make_shared<HeldObject>(callable);
    return [held, make_column](const types::excelsheet::column_info::ColumnInfoNoDtype& column) -> PredicateOutcome {
        py::Gil gil;
        py::Ref arg = py::Ref::steal(make_column(column));
        if (!arg) return PredicateRaised{keep_current_exception()};
        return outcome_of(py::Ref::steal(PyObject_CallFunctionObjArgs(held->object, arg.get(), nullptr)));
    };
}

CallbackScope::CallbackScope() { t_kept.clear(); }
CallbackScope::~CallbackScope() { t_kept.clear(); }

void raise_error(error::TavroError e) {
    if (!t_kept.value) error::raise(std::move(e));
    PyObject* value = t_kept.value;
    // Notes carry the module's message where the interpreter supports them; the exception
    // itself is what the caller sees either way.
    if (py::Ref add_note = py::Ref::steal(PyObject_GetAttrString(value, "add_note"))) {
        py::Ref text = py::str(e.message());
        py::Ref done = py::Ref::steal(PyObject_CallFunctionObjArgs(add_note.get(), text.get(), nullptr));
    }
    PyErr_Clear();
    PyErr_Restore(t_kept.type, t_kept.value, t_kept.traceback);
    t_kept = KeptException{};
    throw py::PyErrAlreadySet{};
}

}  // namespace tavro::data::python
