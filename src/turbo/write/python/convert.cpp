#include "turbo/write/python/convert.hpp"

#include <fmt/format.h>

#include <limits>

#include "py/args.hpp"
#include "turbo/write/python/python_rich_text.hpp"
#include "turbo/write/writer/serial.hpp"

namespace tavro::turbo::write::python {

namespace {

// The integer value of an object with __index__, as a Python int.
py::Ref index_of(PyObject* o) { return py::check(py::Ref::steal(PyNumber_Index(o))); }

// Attribute as an integer in [lo, hi]; nothing when missing or not convertible (errors cleared).
std::optional<int64_t> int_attr(PyObject* o, const char* name, int64_t lo, int64_t hi) {
    py::Ref v = py::Ref::steal(PyObject_GetAttrString(o, name));
    if (!v) {
        PyErr_Clear();
        return std::nullopt;
    }
    py::Ref i = py::Ref::steal(PyNumber_Index(v.get()));
    if (!i) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(i.get(), &overflow);
    if (overflow != 0 || (x == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (x < lo || x > hi) return std::nullopt;
    return x;
}

// datetime.date itself: a plain date has no time of day, so its `hour` need not be looked up (a
// failed attribute lookup costs an exception per cell). Kept for the life of the process.
PyTypeObject* plain_date_type() {
    static py::OnceObject type;
    PyObject* t = type.get([]() -> PyObject* {
        py::Ref module = py::Ref::steal(PyImport_ImportModule("datetime"));
        return module ? PyObject_GetAttrString(module.get(), "date") : nullptr;
    });
    if (!t) PyErr_Clear();  // no datetime module: every object takes the general road
    return reinterpret_cast<PyTypeObject*>(t);
}

// A date or date-time object's serial; nothing when the object is not date-like.
std::optional<double> date_like_serial(PyObject* o) {
    constexpr int64_t U32_MAX = std::numeric_limits<uint32_t>::max();
    const auto year = int_attr(o, "year", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!year) return std::nullopt;
    const auto month = int_attr(o, "month", 0, U32_MAX);
    if (!month) return std::nullopt;
    const auto day = int_attr(o, "day", 0, U32_MAX);
    if (!day) return std::nullopt;
    const auto y = static_cast<int32_t>(*year);
    const auto m = static_cast<uint32_t>(*month);
    const auto d = static_cast<uint32_t>(*day);
    const auto hour = Py_TYPE(o) == plain_date_type() ? std::nullopt : int_attr(o, "hour", 0, U32_MAX);
    if (!hour) return writer::date_to_serial(y, m, d);
    auto part = [&](const char* name) { return static_cast<uint32_t>(int_attr(o, name, 0, U32_MAX).value_or(0)); };
    const uint32_t minute = part("minute");
    const uint32_t second = part("second");
    const uint32_t micro = part("microsecond");
    return writer::datetime_to_serial(y, m, d, static_cast<uint32_t>(*hour), minute, second, micro);
}

// A str cell value: empty text stays a text cell, error literals become errors, overlong text
// is cut to the cell limit after a UserWarning.
model::CellValue text_cell(PyObject* o) {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(o, &len);
    if (!utf8) throw py::PyErrAlreadySet{};  // a lone surrogate cannot be written
    std::string s(utf8, static_cast<size_t>(len));
    if (s.empty()) return model::String{};
    if (s[0] == '#' && is_excel_error(s)) return model::Error{std::move(s)};
    if (s.size() > MAX_CELL_CHARS) {
        const Py_ssize_t chars = PyUnicode_GetLength(o);
        if (chars < 0) throw py::PyErrAlreadySet{};
        if (static_cast<size_t>(chars) > MAX_CELL_CHARS) {
            const std::string msg = fmt::format(
                "cell string is {} characters; Excel's limit is 32767, so it was truncated. Shorten the value or "
                "split it across cells to silence this.",
                chars);
            py::check_status(PyErr_WarnEx(PyExc_UserWarning, msg.c_str(), 0));
            py::Ref cut = py::check(py::Ref::steal(PyUnicode_Substring(o, 0, static_cast<Py_ssize_t>(MAX_CELL_CHARS))));
            return model::String{py::to_utf8(cut.get())};
        }
    }
    return model::String{std::move(s)};
}

model::CellValue str_fallback(PyObject* o) {
    py::Ref s = py::Ref::steal(PyObject_Str(o));
    if (!s) {
        PyErr_Clear();
        py::raise(PyExc_ValueError, "unsupported cell value type: " + py::type_name(o));
    }
    return model::String{py::to_utf8(s.get())};
}

// An int as a 64-bit signed value; nothing (error cleared) when it is out of range.
std::optional<int64_t> fits_i64(PyObject* int_obj) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(int_obj, &overflow);
    if (overflow != 0) return std::nullopt;
    if (x == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return x;
}

// A float conversion that does not raise: nothing (error cleared) when there is none.
std::optional<double> try_f64(PyObject* o) {
    const double x = PyFloat_AsDouble(o);
    if (x == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return x;
}

}  // namespace

int64_t to_i64(PyObject* o) {
    py::Ref i = index_of(o);
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(i.get(), &overflow);
    if (overflow != 0) py::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    if (x == -1 && PyErr_Occurred()) throw py::PyErrAlreadySet{};
    return x;
}

// ---- cell values ------------------------------------------------------------------------------

model::CellValue py_to_cell_value_flagged(PyObject* o, bool* styles) {
    if (o == Py_None) return model::Empty{};
    if (PyBool_Check(o)) return model::Bool{o == Py_True};
    if (PyLong_Check(o)) {
        if (auto i = fits_i64(o)) return model::Number{static_cast<double>(*i)};
        if (auto x = try_f64(o)) return model::Number{*x};
        return str_fallback(o);
    }
    if (PyIndex_Check(o) && !PyUnicode_Check(o)) {
        py::Ref i = py::Ref::steal(PyNumber_Index(o));
        if (i) {
            if (auto v = fits_i64(i.get())) return model::Number{static_cast<double>(*v)};
        } else {
            PyErr_Clear();
        }
    }
    if (!PyUnicode_Check(o) && !is_dict(o)) {
        if (auto x = try_f64(o)) return model::Number{*x};
    }
    if (PyUnicode_Check(o)) return text_cell(o);
    if (is_dict(o)) {
        if (get(o, "rich") || get(o, "runs")) {
            if (styles) *styles = true;
            return rich_text_cell_value(o);
        }
        // The wrapper's "style" is read separately (extract_wrapper_style).
        if (PyObject* inner = get(o, "value")) return py_to_cell_value_flagged(inner, styles);
    }
    if (auto serial = date_like_serial(o)) {
        if (styles) *styles = true;
        return model::Date{*serial};
    }
    return str_fallback(o);
}

model::CachedValue py_to_cached(PyObject* o) {
    if (o == Py_None) return model::CachedNumber{0.0};
    if (PyBool_Check(o)) return model::CachedBool{o == Py_True};
    if (PyLong_Check(o) || (PyIndex_Check(o) && !PyUnicode_Check(o))) {
        py::Ref i = py::Ref::steal(PyNumber_Index(o));
        if (i) {
            if (auto v = fits_i64(i.get())) return model::CachedNumber{static_cast<double>(*v)};
        } else {
            PyErr_Clear();
        }
    }
    if (!PyUnicode_Check(o)) {
        if (auto x = try_f64(o)) return model::CachedNumber{*x};
    } else {
        std::string s = py::to_utf8(o);
        if (is_excel_error(s)) return model::CachedError{std::move(s)};
        return model::CachedText{std::move(s)};
    }
    py::raise(PyExc_ValueError, "unsupported cached formula value");
}

// ---- optional keys ----------------------------------------------------------------------------

std::optional<int64_t> opt_emu(PyObject* dict, const char* key) {
    PyObject* v = get(dict, key);
    if (!v || v == Py_None) return std::nullopt;
    return to_i64(v);
}

}  // namespace tavro::turbo::write::python
