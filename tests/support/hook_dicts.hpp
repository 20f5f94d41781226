#pragma once
// Readers of the small Python dicts and numbers the write-side test hooks take. A key holding None
// counts as absent. Python failures propagate as py::PyErrAlreadySet or a raised exception.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "py/py.hpp"
#include "py/values.hpp"

namespace tavro::hook_dicts {

inline void check_keys(PyObject* d, std::initializer_list<std::string_view> known) {
    if (!PyDict_Check(d)) py::raise(PyExc_TypeError, "expected a dict");
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d, &pos, &key, &value)) {
        const std::string k = py::to_utf8(key);
        bool ok = false;
        for (auto n : known) ok = ok || n == k;
        if (!ok) py::raise(PyExc_ValueError, "unknown key " + k);
    }
}

// The value under `key`, borrowed.
inline PyObject* item(PyObject* d, const char* key) {
    if (!PyDict_Check(d)) py::raise(PyExc_TypeError, "expected a dict");
    PyObject* v = PyDict_GetItemString(d, key);
    return v == Py_None ? nullptr : v;
}

inline bool truth(PyObject* v) {
    const int b = PyObject_IsTrue(v);
    py::check_status(b);
    return b != 0;
}

inline std::optional<std::string> opt_text(PyObject* d, const char* key) {
    PyObject* v = item(d, key);
    if (!v) return std::nullopt;
    return py::to_utf8(v);
}

inline std::string text(PyObject* d, const char* key) { return opt_text(d, key).value_or(""); }

inline std::optional<bool> opt_bool(PyObject* d, const char* key) {
    PyObject* v = item(d, key);
    if (!v) return std::nullopt;
    return truth(v);
}

inline long long to_int(PyObject* v) {
    const long long x = PyLong_AsLongLong(v);
    if (x == -1 && PyErr_Occurred()) throw py::PyErrAlreadySet{};
    return x;
}

inline double to_f64(PyObject* v) {
    const double x = PyFloat_AsDouble(v);
    if (x == -1.0 && PyErr_Occurred()) throw py::PyErrAlreadySet{};
    return x;
}

}  // namespace tavro::hook_dicts
