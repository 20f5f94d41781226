#pragma once
// Python callables behind the row and column predicates of a load, and how their failures reach
// Python. A predicate takes the interpreter lock for each call, so it may be called while a
// conversion has released it. When the callable raises, its exception is kept on the calling
// thread and, once the failure has travelled up to the entry point, raised unchanged in place of
// the module's own error; the module's message and context lines are attached to it as notes.
#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "py/py.hpp"
#include "types/excelsheet/selected_columns.hpp"
#include "types/excelsheet/skip_rows.hpp"

namespace tavro::data::python {

// The strong reference a predicate holds to its callable. It may be dropped on any thread (the
// lock is taken for the release), and cleared by the garbage collector of the object that owns
// the predicate, which breaks a cycle through the callable; a cleared predicate fails its calls.
struct HeldCallable {
    PyObject* object;
    explicit HeldCallable(PyObject* o) : object(o) { Py_INCREF(o); }
    ~HeldCallable();
    HeldCallable(const HeldCallable&) = delete;
    HeldCallable& operator=(const HeldCallable&) = delete;
};
// The callables behind one load's predicates. Exactly one Python object (the sheet or table)
// keeps them after the load, and reports them to the garbage collector.
using HeldCallables = std::vector<std::shared_ptr<HeldCallable>>;

// GC support for an object that keeps HeldCallables: visit each, or clear each.
int traverse_callables(const HeldCallables& held, visitproc visit, void* arg);
void clear_callables(HeldCallables& held);

// The predicate of a `skip_rows` callable: called with the data row number, it must return a bool.
// The callable is added to `held`.
types::excelsheet::SkipRows::Predicate skip_rows_predicate(PyObject* callable, HeldCallables& held);

// The predicate of a `use_columns` callable: called with a ColumnInfoNoDtype, it must return a bool.
// `make_column` builds the argument object (a new reference, null with an exception set).
using ColumnObjectMaker = PyObject* (*)(const types::excelsheet::column_info::ColumnInfoNoDtype&);
types::excelsheet::SelectedColumns::Predicate use_columns_predicate(PyObject* callable, ColumnObjectMaker make_column,
                                                                     HeldCallables& held);

// "TypeName: str(exception)" for an exception object.
std::string render_exception(PyObject* exception);
// The same for the Python exception currently set, which is cleared.
std::string take_current_exception_text();

// Held by every entry point that may run a predicate: forgets any exception a predicate kept on
// this thread before and after the call. Construct and destroy it holding the interpreter lock.
class CallbackScope {
public:
    CallbackScope();
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// Raises `e`, or, when a predicate's exception is kept on this thread, that exception with the
// text of `e` as a note. Needs the interpreter lock.
[[noreturn]] void raise_error(error::TavroError e);

// The value of `r`, or raise(r.error()).
template <class T>
T value_or_raise(error::Result<T> r) {
    if (!r) raise_error(std::move(r).error());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace tavro::data::python
