#include "types/excelreader/python/arguments.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <vector>

#include "data/python/callables.hpp"
#include "error/python_error.hpp"
#include "py/values.hpp"
#include "types/excelsheet/column_info/python/column_info_py.hpp"

namespace tavro::types::excelreader::python {

using excelsheet::SelectedColumns;
using excelsheet::SkipRows;
using idx_or_name::IdxOrName;

namespace {

[[noreturn]] void raise_invalid(std::string text) {
    error::raise({error::kind::InvalidParameters{std::move(text)}, {}});
}

std::string repr_of(PyObject* o) {
    py::Ref r = py::check(py::Ref::steal(PyObject_Repr(o)));
    return py::to_utf8(r.get());
}

[[noreturn]] void type_error(const char* name, const std::string& text) {
    py::raise(PyExc_TypeError, std::string("argument '") + name + "': " + text);
}

// A Python int as an unsigned machine word, or nullopt (with no exception left set) when it is
// not an int or does not fit.
std::optional<uint64_t> try_unsigned(PyObject* o) {
    if (!PyIndex_Check(o)) return std::nullopt;
    py::Ref as_int = py::Ref::steal(PyNumber_Index(o));
    if (!as_int) {
        PyErr_Clear();
        return std::nullopt;
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(as_int.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

// An optional unsigned keyword: absent gives `absent`, None nothing; a negative or oversized int
// is Python's OverflowError.
std::optional<uint64_t> optional_unsigned(const char* name, const py::Arg& a, std::optional<uint64_t> absent) {
    if (!a.given()) return absent;
    if (a.is_none()) return std::nullopt;
    if (!PyIndex_Check(a.object))
        type_error(name, "'" + py::type_name(a.object) + "' object cannot be interpreted as an integer");
    py::Ref as_int = py::check(py::Ref::steal(PyNumber_Index(a.object)));
    const unsigned long long v = PyLong_AsUnsignedLongLong(as_int.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::PyErrAlreadySet{};
    return v;
}

bool bool_arg(const char* name, const py::Arg& a) {
    if (!a.given()) return false;
    if (!PyBool_Check(a.object)) type_error(name, "'" + py::type_name(a.object) + "' object cannot be converted to 'PyBool'");
    return a.object == Py_True;
}

std::optional<std::vector<std::string>> column_names_arg(const py::Arg& a) {
    if (!a.given() || a.is_none()) return std::nullopt;
    if (PyUnicode_Check(a.object)) type_error("column_names", "Can't extract `str` to `Vec`");
    py::Ref seq = py::Ref::steal(PySequence_Tuple(a.object));
    if (!seq) {
        PyErr_Clear();
        type_error("column_names", "'" + py::type_name(a.object) + "' object cannot be converted to 'Sequence'");
    }
    std::vector<std::string> out;
    const Py_ssize_t n = PyTuple_Size(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GetItem(seq.get(), i);
        if (!PyUnicode_Check(item))
            type_error("column_names", "'" + py::type_name(item) + "' object cannot be converted to 'str'");
        out.push_back(py::to_utf8(item));
    }
    return out;
}

SkipRows skip_rows_arg(const py::Arg& a, data::python::HeldCallables& held) {
    if (!a.given() || a.is_none()) return SkipRows{};
    if (auto n = try_unsigned(a.object)) return data::python::value_or_raise(SkipRows::count(*n));
    if (!PyUnicode_Check(a.object) && PySequence_Check(a.object)) {
        if (py::Ref seq = py::Ref::steal(PySequence_Tuple(a.object))) {
            std::vector<uint64_t> rows;
            bool all = true;
            const Py_ssize_t n = PyTuple_Size(seq.get());
            for (Py_ssize_t i = 0; i < n && all; ++i) {
                auto r = try_unsigned(PyTuple_GetItem(seq.get(), i));
                if (r) rows.push_back(*r);
                else all = false;
            }
            if (all) return data::python::value_or_raise(SkipRows::rows(rows));
        }
        PyErr_Clear();
    }
    if (PyObject_HasAttrString(a.object, "__call__"))
        return SkipRows::callable(data::python::skip_rows_predicate(a.object, held));
    raise_invalid("skip_rows must be int, list of int, callable, or None");
}

dtype::DType dtype_from_py(PyObject* o) {
    if (!PyUnicode_Check(o)) raise_invalid(repr_of(o) + " cannot be converted to str");
    return data::python::value_or_raise(dtype::parse_dtype(py::to_utf8(o)));
}

std::optional<dtype::DTypes> dtypes_arg(const py::Arg& a) {
    if (!a.given() || a.is_none()) return std::nullopt;
    if (PyUnicode_Check(a.object)) return dtype::DTypes{dtype::DTypes::All{dtype_from_py(a.object)}};
    if (!PyDict_Check(a.object))
        type_error("dtypes", "'" + py::type_name(a.object) + "' object cannot be converted to 'PyDict'");
    dtype::DTypes::Map map;
    // Read from a private copy that holds every key and value: reading a key may run Python code
    // (__index__) that changes the caller's dict.
    const py::Ref snapshot = py::check(py::Ref::steal(PyDict_Copy(a.object)));
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(snapshot.get(), &pos, &key, &value)) {
        IdxOrName k = idx_or_name_from_py(key, Designates::Column);
        map.set(std::move(k), dtype_from_py(value));
    }
    return dtype::DTypes{std::move(map)};
}

dtype::DTypeCoercion coercion_arg(const py::Arg& a) {
    if (!a.given()) return dtype::DTypeCoercion::Coerce;
    if (!PyUnicode_Check(a.object)) raise_invalid(repr_of(a.object) + " cannot be converted to str");
    return data::python::value_or_raise(dtype::parse_dtype_coercion(py::to_utf8(a.object)));
}

// `use_columns` as a selection; a failure gets the two lines that say what was given.
SelectedColumns selected_columns_arg(const py::Arg& a, data::python::HeldCallables& held) {
    if (!a.given() || a.is_none()) return SelectedColumns{};
    auto with_lines = [&](error::TavroError e) -> error::TavroError {
        py::Ref s = py::check(py::Ref::steal(PyObject_Str(a.object)));
        e.context.push_back("could not determine selected columns from provided object: " + py::to_utf8(s.get()));
        e.context.push_back(
            "expected selected columns to be list[str] | list[int] | str | Callable[[ColumnInfo], bool] | None, got " +
            repr_of(a.object));
        return e;
    };
    if (PyUnicode_Check(a.object)) {
        auto parsed = SelectedColumns::parse(py::to_utf8(a.object));
        if (!parsed) error::raise(with_lines(std::move(parsed).error()));
        return std::move(*parsed);
    }
    // Any sequence that is not a callable lists the columns: a list, a tuple, a range.
    if (PyList_Check(a.object) || PyTuple_Check(a.object) || (!PyCallable_Check(a.object) && PySequence_Check(a.object))) {
        const Py_ssize_t n = PySequence_Size(a.object);
        if (n < 0) throw py::PyErrAlreadySet{};
        if (n == 0) error::raise(with_lines({error::kind::InvalidParameters{"list of selected columns is empty"}, {}}));
        SelectedColumns::Explicit listed;
        // A private copy: reading an item may run Python code (__index__) that changes the list.
        const py::Ref items = py::check(py::Ref::steal(PySequence_Tuple(a.object)));
        for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
            PyObject* item = PyTuple_GetItem(items.get(), i);
            if (auto idx = try_unsigned(item); idx && *idx <= uint64_t{std::numeric_limits<int64_t>::max()}) {
                listed.columns.push_back(IdxOrName::index(static_cast<int64_t>(*idx)));
            } else if (PyUnicode_Check(item)) {
                listed.columns.push_back(IdxOrName::name(py::to_utf8(item)));
            } else {
                error::raise(with_lines(
                    {error::kind::InvalidParameters{"expected list[int] | list[str], got " + repr_of(a.object)}, {}}));
            }
        }
        return SelectedColumns{std::move(listed)};
    }
    if (!PyCallable_Check(a.object))
        type_error("use_columns", "expected a list of column names or positions, a text such as \"A:C,E\", a "
                                  "callable or None, got " + repr_of(a.object));
    return SelectedColumns{SelectedColumns::Callable{data::python::use_columns_predicate(
        a.object, excelsheet::column_info::python::column_info_no_dtype_to_py, held)}};
}

constexpr std::array<py::Param, LOAD_PARAM_COUNT> load_params(const char* first) {
    return {{{first},
             {"header_row", true, false},
             {"column_names", true, false},
             {"skip_rows", true, false},
             {"n_rows", true, false},
             {"schema_sample_rows", true, false},
             {"dtype_coercion", true, false},
             {"use_columns", true, false},
             {"dtypes", true, false},
             {"eager", true, false},
             {"skip_whitespace_tail_rows", true, false},
             {"whitespace_as_null", true, false}}};
}

}  // namespace

const py::Signature<LOAD_PARAM_COUNT> LOAD_SHEET_SIGNATURE{"load_sheet", load_params("idx_or_name")};
const py::Signature<LOAD_PARAM_COUNT> LOAD_TABLE_SIGNATURE{"load_table", load_params("name")};

IdxOrName idx_or_name_from_py(PyObject* o, Designates what) {
    if (auto idx = try_unsigned(o); idx && *idx <= uint64_t{std::numeric_limits<int64_t>::max()})
        return IdxOrName::index(static_cast<int64_t>(*idx));
    if (PyUnicode_Check(o)) return IdxOrName::name(py::to_utf8(o));
    const bool sheet = what == Designates::Sheet;
    if (PyLong_Check(o) && !PyBool_Check(o))  // negative, or past any position
        raise_invalid(fmt::format("{} is not a {} position: positions count from 0, the first {}", repr_of(o),
                                  sheet ? "sheet" : "column", sheet ? "sheet" : "column"));
    if (sheet)
        py::raise(PyExc_TypeError, "load_sheet() argument 'idx_or_name' must be an int (the sheet's position, 0 for the "
                                   "first) or a str (its name), not " + py::type_name(o));
    py::raise(PyExc_TypeError, "dtypes keys must be column names (str) or positions (int), not " + py::type_name(o));
}

LoadArguments load_arguments_from_py(const std::array<py::Arg, LOAD_PARAM_COUNT>& a) {
    LoadArguments out;
    auto& o = out.options;
    o.header_row = optional_unsigned("header_row", a[1], 0);
    o.column_names = column_names_arg(a[2]);
    o.skip_rows = skip_rows_arg(a[3], out.callables);
    o.n_rows = optional_unsigned("n_rows", a[4], std::nullopt);
    o.schema_sample_rows = optional_unsigned("schema_sample_rows", a[5], DEFAULT_SCHEMA_SAMPLE_ROWS);
    o.dtype_coercion = coercion_arg(a[6]);
    o.dtypes = dtypes_arg(a[8]);
    out.eager = bool_arg("eager", a[9]);
    o.skip_whitespace_tail_rows = bool_arg("skip_whitespace_tail_rows", a[10]);
    o.whitespace_as_null = bool_arg("whitespace_as_null", a[11]);
    data::python::value_or_raise(o.check());
    o.selected_columns = selected_columns_arg(a[7], out.callables);
    return out;
}

py::Ref dtypes_to_py(const std::optional<dtype::DTypes>& dtypes) {
    if (!dtypes) return py::none();
    if (const auto* all = std::get_if<dtype::DTypes::All>(&dtypes->value)) return py::str(dtype::to_text(all->dtype));
    py::Ref dict = py::check(py::Ref::steal(PyDict_New()));
    for (const auto& [key, d] : std::get<dtype::DTypes::Map>(dtypes->value).entries) {
        py::Ref k = std::holds_alternative<int64_t>(key.value) ? py::integer(std::get<int64_t>(key.value))
                                                              : py::str(std::get<std::string>(key.value));
        py::check_status(PyDict_SetItem(dict.get(), k.get(), py::str(dtype::to_text(d)).get()));
    }
    return dict;
}

}  // namespace tavro::types::excelreader::python
