#include "turbo/write/python/python_dict.hpp"

#include "py/args.hpp"
#include "text/quote.hpp"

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

std::string quoted(std::string_view s) { return text::debug_quoted(s); }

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
