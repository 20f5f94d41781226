#include "py/py.hpp"

#include <typeinfo>

namespace tavro::py {

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PyErrAlreadySet&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc& e) {
        // A size refused before allocating says why; the allocator's own failure says nothing.
        if (typeid(e) == typeid(std::bad_alloc)) PyErr_NoMemory();
        else PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const Panic& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "uncaught panic at ffi boundary");
    }
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw PyErrAlreadySet{};
}

std::string current_error_text() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    std::string text;
    if (value) {
        PyObject* s = PyObject_Str(value);
        if (s) {
            Py_ssize_t n = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(s, &n);
            if (utf8) text.assign(utf8, static_cast<size_t>(n));
            Py_DECREF(s);
        }
        PyErr_Clear();
    }
    PyErr_Restore(type, value, tb);
    return text;
}

Ref str(std::string_view s) {
    return check(Ref::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace")));
}

Ref fs_str(const std::string& path) {
    return check(Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()))));
}

std::string to_utf8(PyObject* s) {
    Ref bytes = check(Ref::steal(PyUnicode_AsUTF8String(s)));
    char* data = nullptr;
    Py_ssize_t len = 0;
    check_status(PyBytes_AsStringAndSize(bytes.get(), &data, &len));
    return std::string(data, static_cast<size_t>(len));
}

void BorrowFlag::refuse(long state, const char* own) const {
    const bool other_thread =
        state > 0 || exclusive_owner_.load(std::memory_order_relaxed) != PyThread_get_thread_ident();
    raise(PyExc_RuntimeError, busy_ && other_thread ? busy_ : own);
}

Ref as_list(PyObject* o) {
    if (PyList_Check(o)) return Ref::borrow(o);
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || PyDict_Check(o)) return {};
    if (!PyTuple_Check(o)) {
        // A mapping of another kind (a pandas DataFrame is one too) iterates its keys: not a sequence.
        if (PyObject_HasAttrString(o, "keys")) return {};
        Ref it = Ref::steal(PyObject_GetIter(o));
        if (!it) {
            PyErr_Clear();
            return {};
        }
    }
    return check(Ref::steal(PySequence_List(o)));
}

BorrowFlag::Shared BorrowFlag::shared() {
    long cur = state_.load(std::memory_order_acquire);
    for (;;) {
        if (cur < 0) refuse(cur, "Already mutably borrowed");
        if (state_.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel)) return Shared(*this);
    }
}

BorrowFlag::Exclusive BorrowFlag::exclusive() {
    long expected = 0;
    if (!state_.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) refuse(expected, "Already borrowed");
    exclusive_owner_.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
    return Exclusive(*this);
}

}  // namespace tavro::py
