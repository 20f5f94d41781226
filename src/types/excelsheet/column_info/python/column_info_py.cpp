#include "python/docstrings.hpp"
#include "types/excelsheet/column_info/python/column_info_py.hpp"

#include "error/python_error.hpp"
#include "py/args.hpp"
#include "py/values.hpp"
#include "python/surface.hpp"

namespace tavro::types::excelsheet::column_info::python {

namespace {

const ColumnInfo& info(PyObject* self) { return py::native<ColumnInfo>(self); }

// An unsigned argument: a negative or oversized int is Python's OverflowError.
uint64_t unsigned_arg(const char* name, PyObject* o) {
    if (!PyIndex_Check(o))
        py::raise(PyExc_TypeError, std::string("argument '") + name + "': '" + py::type_name(o) +
                                       "' object cannot be interpreted as an integer");
    py::Ref as_int = py::check(py::Ref::steal(PyNumber_Index(o)));
    const unsigned long long v = PyLong_AsUnsignedLongLong(as_int.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::PyErrAlreadySet{};
    return v;
}

PyObject* column_info_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        static const py::Signature<6> signature{"ColumnInfo",
                                                {{{"name", false, true, py::Accepts::Str},
                                                  {"index"},
                                                  {"absolute_index"},
                                                  {"column_name_from", false, true, py::Accepts::Str},
                                                  {"dtype", false, true, py::Accepts::Str},
                                                  {"dtype_from", false, true, py::Accepts::Str}}}};
        const auto a = signature.parse(args, kwargs);
        auto built = ColumnInfo::from_texts(a[0].str(), unsigned_arg("index", a[1].object),
                                            unsigned_arg("absolute_index", a[2].object), a[3].str(), a[4].str(),
                                            a[5].str());
        if (!built) error::raise(std::move(built).error());
        return py::native_new<ColumnInfo>(reinterpret_cast<PyObject*>(type), std::move(*built)).release();
    });
}

template <class T>
PyObject* get_name(PyObject* self, void*) {
    return py::guard([&] { return py::str(py::native<T>(self).name).release(); });
}
template <class T>
PyObject* get_index(PyObject* self, void*) {
    return py::guard([&] { return py::integer(py::native<T>(self).index).release(); });
}
template <class T>
PyObject* get_absolute_index(PyObject* self, void*) {
    return py::guard([&] { return py::integer(py::native<T>(self).absolute_index).release(); });
}
PyObject* get_dtype(PyObject* self, void*) {
    return py::guard([&] { return py::str(dtype::to_text(info(self).dtype)).release(); });
}
PyObject* get_column_name_from(PyObject* self, void*) {
    return py::guard([&] { return py::str(to_text(info(self).column_name_from)).release(); });
}
PyObject* get_dtype_from(PyObject* self, void*) {
    return py::guard([&] { return py::str(to_text(info(self).dtype_from)).release(); });
}

PyObject* column_info_repr(PyObject* self) {
    return py::guard([&] { return py::str(info(self).repr()).release(); });
}

PyObject* column_info_richcompare(PyObject* self, PyObject* other, int op) {
    return py::guard([&]() -> PyObject* {
        PyObject* type = py::check(surface::column_info_type());
        if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, reinterpret_cast<PyTypeObject*>(type)))
            Py_RETURN_NOTIMPLEMENTED;
        const bool equal = info(self) == info(other);
        return py::boolean(op == Py_EQ ? equal : !equal).release();
    });
}

#define TAVRO_NAME_DOC "`str`. The name of the column"
#define TAVRO_INDEX_DOC "`int`. The index of the column"
#define TAVRO_ABS_DOC "`int`. The absolute index of the column"

PyGetSetDef g_column_info_getset[] = {
    {"dtype", get_dtype, nullptr, "`str`. The dtype of the column: \"null\", \"int\", \"float\", \"string\", \"boolean\", "
     "\"datetime\", \"date\" or \"duration\"", nullptr},
    {"name", get_name<ColumnInfo>, nullptr, TAVRO_NAME_DOC, nullptr},
    {"index", get_index<ColumnInfo>, nullptr, TAVRO_INDEX_DOC, nullptr},
    {"absolute_index", get_absolute_index<ColumnInfo>, nullptr, TAVRO_ABS_DOC, nullptr},
    {"column_name_from", get_column_name_from, nullptr,
     "`str`. How the name of the column was determined.\n\n"
     "One of three possible values:\n"
     "- `\"provided\"`: The column name was provided via the `column_names` parameter\n"
     "- `\"looked_up\"`: The column name was looked up from the data found in the sheet\n"
     "- `\"generated\"`: The column name was generated from the column index, either because\n"
     "                 `header_row` was `None`, or because it could not be looked up",
     nullptr},
    {"dtype_from", get_dtype_from, nullptr,
     "`str`. How the dtype of the column was determined.\n\n"
     "One of three possible values:\n"
     "- `\"provided_by_index\"`: The dtype was specified via the column index\n"
     "- `\"provided_by_name\"`: The dtype was specified via the column name\n"
     "- `\"guessed\"`: The dtype was determined from the content of the column",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_no_dtype_getset[] = {
    {"name", get_name<ColumnInfoNoDtype>, nullptr, TAVRO_NAME_DOC, nullptr},
    {"index", get_index<ColumnInfoNoDtype>, nullptr, TAVRO_INDEX_DOC, nullptr},
    {"absolute_index", get_absolute_index<ColumnInfoNoDtype>, nullptr, TAVRO_ABS_DOC, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

py::Ref column_info_to_py(const ColumnInfo& c) {
    return py::native_new<ColumnInfo>(py::check(surface::column_info_type()), c);
}

py::Ref column_infos_to_py(const std::vector<ColumnInfo>& columns) {
    return py::list_of(columns, [](const ColumnInfo& c) { return column_info_to_py(c); });
}

PyObject* column_info_no_dtype_to_py(const ColumnInfoNoDtype& c) {
    return py::guard([&] { return py::native_new<ColumnInfoNoDtype>(py::check(surface::column_info_no_dtype_type()), c).release(); });
}

}  // namespace tavro::types::excelsheet::column_info::python

namespace tavro::surface {

PyObject* column_info_type() {
    static py::OnceObject once;
    return once.get([]() -> PyObject* {
        using namespace types::excelsheet::column_info;
        using namespace types::excelsheet::column_info::python;
        PyType_Slot slots[] = {
            {Py_tp_doc, const_cast<char*>(surface::doc::COLUMN_INFO)},
            {Py_tp_new, reinterpret_cast<void*>(column_info_new)},
            {Py_tp_dealloc, reinterpret_cast<void*>(py::native_dealloc<ColumnInfo>)},
            {Py_tp_repr, reinterpret_cast<void*>(column_info_repr)},
            {Py_tp_richcompare, reinterpret_cast<void*>(column_info_richcompare)},
            {Py_tp_getset, g_column_info_getset},
            {0, nullptr},
        };
        PyType_Spec spec{"_tavro.ColumnInfo", sizeof(py::Native<ColumnInfo>), 0, Py_TPFLAGS_DEFAULT, slots};
        return PyType_FromSpec(&spec);
    });
}

PyObject* column_info_no_dtype_type() {
    static py::OnceObject once;
    return once.get([]() -> PyObject* {
        using namespace types::excelsheet::column_info;
        using namespace types::excelsheet::column_info::python;
        PyType_Slot slots[] = {
            {Py_tp_doc, const_cast<char*>(surface::doc::COLUMN_INFO_NO_DTYPE)},
            {Py_tp_dealloc, reinterpret_cast<void*>(py::native_dealloc<ColumnInfoNoDtype>)},
            {Py_tp_getset, g_no_dtype_getset},
            {0, nullptr},
        };
        PyType_Spec spec{"_tavro.ColumnInfoNoDtype", sizeof(py::Native<ColumnInfoNoDtype>), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        return PyType_FromSpec(&spec);
    });
}

}  // namespace tavro::surface
