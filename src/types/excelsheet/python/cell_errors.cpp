// CellError and CellErrors: the cells a conversion could not fit into their column's dtype.
#include <fmt/format.h>

#include "python/docstrings.hpp"
#include "python/surface.hpp"
#include "py/values.hpp"
#include "text/quote.hpp"
#include "types/excelsheet/python/sheet.hpp"

namespace tavro::types::excelsheet::python {

namespace {

using data::CellErrorRecord;
using CellErrorList = std::vector<CellErrorRecord>;

const CellErrorRecord& record(PyObject* self) { return py::native<CellErrorRecord>(self); }

std::string cell_error_repr_text(const CellErrorRecord& e) {
    return fmt::format("CellError(position=({}, {}), offset_position=({}, {}), row_offset={}, detail={})", e.row,
                       e.column, e.row - e.row_offset, e.column, e.row_offset, text::debug_quoted(e.detail));
}

py::Ref pair(size_t a, size_t b) {
    py::Ref t = py::check(py::Ref::steal(PyTuple_New(2)));
    PyTuple_SetItem(t.get(), 0, py::integer(a).release());
    PyTuple_SetItem(t.get(), 1, py::integer(b).release());
    return t;
}

PyObject* get_position(PyObject* self, void*) {
    return py::guard([&] { return pair(record(self).row, record(self).column).release(); });
}
PyObject* get_offset_position(PyObject* self, void*) {
    return py::guard([&] {
        const auto& e = record(self);
        return pair(e.row - e.row_offset, e.column).release();
    });
}
PyObject* get_row_offset(PyObject* self, void*) {
    return py::guard([&] { return py::integer(record(self).row_offset).release(); });
}
PyObject* get_detail(PyObject* self, void*) {
    return py::guard([&] { return py::str(record(self).detail).release(); });
}
PyObject* cell_error_repr(PyObject* self) {
    return py::guard([&] { return py::str(cell_error_repr_text(record(self))).release(); });
}

py::Ref make_cell_error(const CellErrorRecord& e) {
    return py::native_new<CellErrorRecord>(py::check(surface::cell_error_type()), e);
}

PyObject* get_errors(PyObject* self, void*) {
    return py::guard([&] {
        return py::list_of(py::native<CellErrorList>(self), make_cell_error).release();
    });
}
PyObject* cell_errors_repr(PyObject* self) {
    return py::guard([&] {
        std::string joined;
        for (const auto& e : py::native<CellErrorList>(self)) {
            if (!joined.empty()) joined += ", ";
            joined += cell_error_repr_text(e);
        }
        return py::str("CellErrors(errors=[" + joined + "])").release();
    });
}

PyGetSetDef g_cell_error_getset[] = {
    {"position", get_position, nullptr, "`(int, int)`. The original row and column of the error", nullptr},
    {"row_offset", get_row_offset, nullptr, "`int`. The row offset", nullptr},
    {"offset_position", get_offset_position, nullptr, "`(int, int)`. The row and column within the data read", nullptr},
    {"detail", get_detail, nullptr, "`str`. The error message", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_cell_errors_getset[] = {
    {"errors", get_errors, nullptr, "`list[CellError]`. One per cell that did not fit", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* make_type(const char* name, const char* doc, destructor dealloc, reprfunc repr, PyGetSetDef* getset,
                    int basicsize) {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(repr)},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    PyType_Spec spec{name, basicsize, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    return PyType_FromSpec(&spec);
}

}  // namespace

py::Ref make_cell_errors(std::vector<data::CellErrorRecord> errors) {
    return py::native_new<CellErrorList>(py::check(surface::cell_errors_type()), std::move(errors));
}

}  // namespace tavro::types::excelsheet::python

namespace tavro::surface {

PyObject* cell_error_type() {
    static py::OnceObject once;
    return once.get([]() -> PyObject* {
        using namespace types::excelsheet::python;
        return make_type("_tavro.CellError", surface::doc::CELL_ERROR,
                         py::native_dealloc<data::CellErrorRecord>, cell_error_repr, g_cell_error_getset,
                         sizeof(py::Native<data::CellErrorRecord>));
    });
}

PyObject* cell_errors_type() {
    static py::OnceObject once;
    return once.get([]() -> PyObject* {
        using namespace types::excelsheet::python;
        return make_type("_tavro.CellErrors", surface::doc::CELL_ERRORS,
                         py::native_dealloc<std::vector<data::CellErrorRecord>>, cell_errors_repr,
                         g_cell_errors_getset, sizeof(py::Native<std::vector<data::CellErrorRecord>>));
    });
}

}  // namespace tavro::surface
