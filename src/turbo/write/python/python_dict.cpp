#include "turbo/write/python/python_dict.hpp"

#include <cstdio>

#include "py/args.hpp"

namespace tavro::turbo::write::python {

bool is_dict(PyObject* v) { return PyDict_Check(v); }
bool is_list(PyObject* v) { return PyList_Check(v); }

PyObject* get(PyObject* dict, const char* key) {
    PyObject* v = PyDict_GetItemString(dict, key);
    return v;
}

bool has(PyObject* dict, const char* key) { return get(dict, key) != nullptr; }

std::string to_text(PyObject* v) {
    if (!PyUnicode_Check(v)) py::raise(PyExc_TypeError, "expected str, not " + py::type_name(v));
    return py::to_utf8(v);
}

bool to_flag(PyObject* v) {
    if (PyBool_Check(v)) return v == Py_True;
    // NumPy's boolean scalar (numpy.bool_ / numpy.bool) is no int subclass; accept it by name.
    const std::string name = py::type_name(v);
    if (name == "bool_" || name == "bool") {
        const int b = PyObject_IsTrue(v);
        py::check_status(b);
        return b != 0;
    }
    py::raise(PyExc_TypeError, "expected bool, not " + name);
}

namespace {
long long to_long(PyObject* v) {
    if (!PyLong_Check(v)) py::raise(PyExc_TypeError, "expected int, not " + py::type_name(v));
    const long long x = PyLong_AsLongLong(v);
    if (x == -1 && PyErr_Occurred()) throw py::PyErrAlreadySet{};
    return x;
}
}  // namespace

uint32_t to_u32(PyObject* v) {
    if (!PyLong_Check(v)) py::raise(PyExc_TypeError, "expected int, not " + py::type_name(v));
    const unsigned long long x = PyLong_AsUnsignedLongLong(v);
    if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::PyErrAlreadySet{};
    if (x > UINT32_MAX) py::raise(PyExc_OverflowError, "value " + std::to_string(x) + " does not fit in 32 bits");
    return static_cast<uint32_t>(x);
}

int32_t to_i32(PyObject* v) {
    const long long x = to_long(v);
    if (x < INT32_MIN || x > INT32_MAX)
        py::raise(PyExc_OverflowError, "value " + std::to_string(x) + " does not fit in 32 bits");
    return static_cast<int32_t>(x);
}

double to_number(PyObject* v) {
    if (!PyFloat_Check(v) && !PyLong_Check(v))
        py::raise(PyExc_TypeError, "expected a number, not " + py::type_name(v));
    const double x = PyFloat_AsDouble(v);
    if (x == -1.0 && PyErr_Occurred()) throw py::PyErrAlreadySet{};
    return x;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu), len = 2;
        else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size())
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu), len = 3;
        else if (c >= 0xF0 && i + 3 < s.size())
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu),
            len = 4;
        char buf[16];
        if (cp == '\\') out += "\\\\";
        else if (cp == '"') out += "\\\"";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (cp == 0) out += "\\0";
        else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
                 (cp >= 0x2028 && cp <= 0x202E) || cp == 0xFEFF) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
            out += buf;
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::pair<uint32_t, uint32_t> extract_row_col(PyObject* key) {
    static constexpr const char* BAD = "formula key must be (row, col) 0-based";
    if (PyUnicode_Check(key) || PyBytes_Check(key)) py::raise(PyExc_ValueError, BAD);
    if (!PySequence_Check(key)) py::raise(PyExc_ValueError, BAD);
    const Py_ssize_t n = PySequence_Size(key);
    if (n < 0) {
        PyErr_Clear();
        py::raise(PyExc_ValueError, BAD);
    }
    if (n != 2) py::raise(PyExc_ValueError, BAD);
    py::Ref r = py::check(py::Ref::steal(PySequence_GetItem(key, 0)));
    py::Ref c = py::check(py::Ref::steal(PySequence_GetItem(key, 1)));
    if (!PyLong_Check(r.get()) || !PyLong_Check(c.get())) py::raise(PyExc_ValueError, BAD);
    return {to_u32(r.get()), to_u32(c.get())};
}

namespace {
[[noreturn]] void outside(uint64_t v, std::string_view where, std::string_view key, uint32_t lo, uint32_t max,
                          bool col) {
    std::string m = std::string(where) + " '" + std::string(key) + "' " + std::to_string(v) +
                    " is outside the sheet (" + (lo == 0 ? "0-based " : "") + (col ? "columns " : "rows ") +
                    std::to_string(lo) + " to " + std::to_string(max) + ")";
    py::raise(PyExc_ValueError, m);
}
}  // namespace

void check_row(uint32_t row, std::string_view where, std::string_view key) {
    if (row < 1 || row > MAX_ROWS) outside(row, where, key, 1, MAX_ROWS, false);
}
void check_col(uint32_t col, std::string_view where, std::string_view key) {
    if (col < 1 || col > MAX_COLS) outside(col, where, key, 1, MAX_COLS, true);
}
void check_row0(uint32_t row, std::string_view where, std::string_view key) {
    if (row >= MAX_ROWS) outside(row, where, key, 0, MAX_ROWS - 1, false);
}
void check_col0(uint32_t col, std::string_view where, std::string_view key) {
    if (col >= MAX_COLS) outside(col, where, key, 0, MAX_COLS - 1, true);
}

}  // namespace tavro::turbo::write::python
