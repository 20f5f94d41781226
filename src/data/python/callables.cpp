#include "data/python/callables.hpp"

#include <memory>

#include "error/python_error.hpp"
#include "py/args.hpp"

namespace tavro::data::python {

using types::excelsheet::PredicateNotBool;
using types::excelsheet::PredicateOutcome;
using types::excelsheet::PredicateRaised;

namespace {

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

// Calls the held callable with one argument (a new reference, null when building it failed).
PredicateOutcome call_held(const HeldCallable& held, py::Ref arg) {
    if (!arg) return PredicateRaised{keep_current_exception()};
    if (!held.object) return PredicateRaised{"ReferenceError: the callable was released"};
    // A reference of our own for the call: the collector may clear the held one meanwhile.
    const py::Ref callable = py::Ref::borrow(held.object);
    return outcome_of(py::Ref::steal(PyObject_CallFunctionObjArgs(callable.get(), arg.get(), nullptr)));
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

HeldCallable::~HeldCallable() {
    if (!object) return;
    py::Gil gil;
    Py_CLEAR(object);
}

int traverse_callables(const HeldCallables& held, visitproc visit, void* arg) {
    for (const auto& h : held) Py_VISIT(h->object);
    return 0;
}

void clear_callables(HeldCallables& held) {
    for (auto& h : held) Py_CLEAR(h->object);
}

types::excelsheet::SkipRows::Predicate skip_rows_predicate(PyObject* callable, HeldCallables& held_list) {
    auto held = std::make_shared<HeldCallable>(callable);
    held_list.push_back(held);
    return [held](uint64_t row) -> PredicateOutcome {
        py::Gil gil;
        return call_held(*held, py::Ref::steal(PyLong_FromUnsignedLongLong(row)));
    };
}

types::excelsheet::SelectedColumns::Predicate use_columns_predicate(PyObject* callable, ColumnObjectMaker make_column,
                                                                     HeldCallables& held_list) {
    auto held = std::make_shared<HeldCallable>(callable);
    held_list.push_back(held);
    return [held, make_column](const types::excelsheet::column_info::ColumnInfoNoDtype& column) -> PredicateOutcome {
        py::Gil gil;
        return call_held(*held, py::Ref::steal(make_column(column)));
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
