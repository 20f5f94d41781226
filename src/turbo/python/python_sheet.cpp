// _TurboSheet: one sheet loaded by the fast reader. Batches share the sheet's arrays; building
// them runs with the interpreter lock released.
#include <mutex>
#include <optional>

#include "data/python/pyarrow_io.hpp"
#include "error/python_error.hpp"
#include "py/args.hpp"
#include "py/values.hpp"
#include "python/docstrings.hpp"
#include "python/surface.hpp"
#include "text/quote.hpp"
#include "turbo/driver/batches.hpp"
#include "turbo/driver/render.hpp"
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

namespace {

PyTurboSheet& state(PyObject* self) { return sheet_state(self); }

PyObject* to_arrow(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = state(self).sheet;
        arrow::Result<arrow::RecordBatch> batch = [&] {
            py::AllowThreads nogil;
            return driver::values_batch(s);
        }();
        if (!batch) raise_arrow_err(batch.error());
        return record_batch_to_py(std::move(*batch)).release();
    });
}

arrow::RecordBatch values_or_raise(PyObject* self) {
    const TurboSheet& s = state(self).sheet;
    arrow::Result<arrow::RecordBatch> batch = [&] {
        py::AllowThreads nogil;
        return driver::values_batch(s);
    }();
    if (!batch) raise_arrow_err(batch.error());
    return std::move(*batch);
}

PyObject* arrow_c_schema(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* { return data::python::schema_capsule(values_or_raise(self).schema()).release(); });
}

PyObject* arrow_c_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        static const py::Signature<1> signature{"__arrow_c_stream__", {{{"requested_schema", false, false}}}};
        const auto [requested] = signature.parse(args, kwargs);
        return data::python::record_batch_stream_capsule(values_or_raise(self), requested.object).release();
    });
}

PyObject* cell_errors(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = state(self).sheet;
        arrow::Result<arrow::RecordBatch> batch = [&] {
            py::AllowThreads nogil;
            return driver::errors_batch(s.cell_errors);
        }();
        if (!batch) raise_arrow_err(batch.error());
        return record_batch_to_py(std::move(*batch)).release();
    });
}

PyObject* formulas(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        PyTurboSheet& st = state(self);
        if (!st.sheet.formulas) Py_RETURN_NONE;
        // The mutex guards only the copy in and out of the cache: handing a batch to pyarrow
        // runs Python code, which must never happen under a lock of ours.
        std::optional<arrow::RecordBatch> cached;
        {
            std::lock_guard lock(st.formulas_mutex);
            cached = st.formulas_batch;
        }
        if (cached) return record_batch_to_py(std::move(*cached)).release();
        arrow::Result<arrow::RecordBatch> batch = [&] {
            py::AllowThreads nogil;
            return driver::formulas_to_batch(*st.sheet.formulas);
        }();
        if (!batch) raise_arrow_err(batch.error());
        {
            std::lock_guard lock(st.formulas_mutex);
            if (!st.formulas_batch) st.formulas_batch = *batch;  // the first stored batch stays
        }
        return record_batch_to_py(std::move(*batch)).release();
    });
}

PyObject* get_name(PyObject* self, void*) {
    return py::guard([&] { return py::str(state(self).sheet.name).release(); });
}
PyObject* get_nrows(PyObject* self, void*) {
    return py::guard([&] { return py::integer(state(self).sheet.nrows).release(); });
}
PyObject* get_ncols(PyObject* self, void*) {
    return py::guard([&] { return py::integer(state(self).sheet.ncols).release(); });
}
PyObject* get_column_names(PyObject* self, void*) {
    return py::guard([&]() -> PyObject* {
        return py::str_list(state(self).sheet.column_names).release();
    });
}
PyObject* get_sheet_kind(PyObject* self, void*) {
    return py::guard([&] { return py::str(state(self).sheet.is_chartsheet ? "chartsheet" : "worksheet").release(); });
}
PyObject* get_sheet_state(PyObject* self, void*) {
    return py::guard([&] { return py::str(driver::sheet_state_name(state(self).sheet.state)).release(); });
}

PyObject* sheet_repr(PyObject* self) {
    return py::guard([&] {
        const TurboSheet& s = state(self).sheet;
        return py::str("TurboSheet<name=" + text::debug_quoted(s.name) + ", nrows=" + std::to_string(s.nrows) +
                       ", ncols=" + std::to_string(s.ncols) + ">")
            .release();
    });
}

PyMethodDef g_sheet_methods[] = {
    {"to_arrow", py::cfunc(to_arrow), METH_NOARGS,
     surface::doc::TURBO_SHEET_TO_ARROW},
    {"__arrow_c_schema__", py::cfunc(arrow_c_schema), METH_NOARGS,
     "__arrow_c_schema__($self)\n--\n\nThe schema of `to_arrow()` as an Arrow PyCapsule."},
    {"__arrow_c_stream__", py::cfunc(arrow_c_stream), METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"
     "The values of `to_arrow()` as an Arrow PyCapsule stream: polars, DuckDB, pandas and pyarrow\n"
     "take the sheet directly."},
    {"cell_errors", py::cfunc(cell_errors), METH_NOARGS,
     "cell_errors($self)\n--\n\n"
     "Typed error caches (cells with t=\"e\") listed sparsely as a pyarrow `RecordBatch`.\n\n"
     "Columns: `row`, `col` (uint32, 0-based data indices), `code` (utf8).\n"
     "Always collected on the value path (empty batch when no error cells)."},
    {"formulas", py::cfunc(formulas), METH_NOARGS,
     "formulas($self)\n--\n\n"
     "Sparse formulas as a pyarrow `RecordBatch`; None if not requested.\n\n"
     "Columns: `row` (uint32), `col` (uint32), `kind` (dict utf8:\n"
     "plain|shared|array|dataTable), `text` (utf8, shared translated),\n"
     "`ref` (utf8, null unless array). row/col are 0-based data indices\n"
     "(header excluded)."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_sheet_getset[] = {
    {"name", get_name, nullptr, "The sheet's name.", nullptr},
    {"nrows", get_nrows, nullptr, "Data rows (the header row excluded).", nullptr},
    {"ncols", get_ncols, nullptr, "Columns of to_arrow().", nullptr},
    {"column_names", get_column_names, nullptr, "Column names, from the header row.", nullptr},
    {"sheet_kind", get_sheet_kind, nullptr, "`\"worksheet\"` or `\"chartsheet\"`.", nullptr},
    {"sheet_state", get_sheet_state, nullptr, "Sheet visibility: `\"visible\"` | `\"hidden\"` | `\"veryHidden\"`.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject* make_class(const char* name, const char* doc, destructor dealloc, reprfunc repr, int basicsize,
                     const PyMethodDef* core_methods, const PyGetSetDef* core_getset,
                     std::span<const MemberTables> groups) {
    // The tables must outlive the type: they are kept, one pair per class, for the process.
    auto* methods = new std::vector<PyMethodDef>();
    auto* getset = new std::vector<PyGetSetDef>();
    auto add = [&](const PyMethodDef* m, const PyGetSetDef* g) {
        for (; m && m->ml_name; ++m) methods->push_back(*m);
        for (; g && g->name; ++g) getset->push_back(*g);
    };
    add(core_methods, core_getset);
    for (const auto& t : groups) add(t.methods, t.getset);
    methods->push_back({nullptr, nullptr, 0, nullptr});
    getset->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(repr)},
        {Py_tp_methods, methods->data()},
        {Py_tp_getset, getset->data()},
        {0, nullptr},
    };
    PyType_Spec spec{name, basicsize, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    return PyType_FromSpec(&spec);
}

py::Ref make_turbo_sheet(TurboSheet&& sheet, TurboWorkbook&& workbook, uint32_t mask) {
    std::optional<styles::StyleTable> st;
    if (Features{mask}.wants_style_table()) st = std::move(workbook.styles);
    PyObject* type = py::check(surface::turbo_sheet_type());
    return py::native_new<PyTurboSheet>(type, std::move(sheet), std::move(st));
}

}  // namespace tavro::turbo::python

namespace tavro::surface {

PyObject* turbo_sheet_type() {
    static py::OnceObject once;
    return once.get([]() -> PyObject* {
        using turbo::python::PyTurboSheet;
        using namespace turbo::python;
        return make_class("_tavro._TurboSheet",
                          doc::TURBO_SHEET,
                          py::native_dealloc<PyTurboSheet>, sheet_repr, sizeof(py::Native<PyTurboSheet>),
                          g_sheet_methods, g_sheet_getset, sheet_member_groups());
    });
}

}  // namespace tavro::surface
