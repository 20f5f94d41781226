#include "py/progress.hpp"

#include <string>

#include "py/args.hpp"

namespace tavro::py {

ProgressCallable::ProgressCallable(PyObject* callable) {
    if (!callable || callable == Py_None) return;
    if (!PyCallable_Check(callable))
        raise(PyExc_TypeError, "argument 'progress' must be callable or None, not " + type_name(callable));
    callable_ = Ref::borrow(callable);
}

Progress ProgressCallable::hook() {
    if (!callable_) return {};
    return [this](uint64_t done, uint64_t total) { return (*this)(done, total); };
}

bool ProgressCallable::operator()(uint64_t done, uint64_t total) {
    if (stopped_) return false;
    if (!callable_ || finished_) return true;
    const auto now = std::chrono::steady_clock::now();
    const bool last = done >= total;
    if (!last && called_ && now - last_ < INTERVAL) return true;
    if (locked_out()) return false;  // the program is ending: the callable cannot be called
    called_ = true;
    finished_ = last;
    Gil gil;  // taken back when the work runs without it; a no-op when this thread holds it
    Ref result = Ref::steal(PyObject_CallFunction(callable_.get(), "KK", static_cast<unsigned long long>(done),
                                                  static_cast<unsigned long long>(total)));
    // Measured from the end of the call, so a slow callable is not called back to back.
    last_ = std::chrono::steady_clock::now();
    if (result) return true;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    type_ = Ref::steal(type);
    value_ = Ref::steal(value);
    traceback_ = Ref::steal(traceback);
    stopped_ = true;
    return false;
}

void ProgressCallable::raise_if_stopped() {
    if (!stopped_) return;
    stopped_ = false;
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
    throw PyErrAlreadySet{};
}

}  // namespace tavro::py
