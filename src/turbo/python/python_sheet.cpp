// _TurboSheet: one sheet loaded by the fast reader. Batches share the sheet's arrays; building
// them runs with the interpreter lock released.
#include <mutex>
#include <optional>

#include "arrow/builder.hpp"
#include "error/python_error.hpp"
#include "py/values.hpp"
#include "python/surface.hpp"
#include "text/quote.hpp"
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

namespace {

PyTurboSheet& state(PyObject* self) { return sheet_state(self); }

// The value columns as a batch: a field is nullable exactly when its column holds a null or is
// empty; a sheet without columns gives a batch of `nrows` rows and no columns.
arrow::Result<arrow::RecordBatch> values_batch(std::vector<std::string> names, std::vector<arrow::Array> arrays,
                                               size_t nrows) {
    if (arrays.empty()) return arrow::RecordBatch::make({}, {}, static_cast<int64_t>(nrows));
    arrow::Schema schema;
    const size_t n = std::min(names.size(), arrays.size());
    arrays.erase(arrays.begin() + static_cast<std::ptrdiff_t>(n), arrays.end());
    for (size_t i = 0; i < n; ++i) {
        const auto& a = arrays[i];
        schema.fields.push_back({std::move(names[i]), a.type(), a.null_count() > 0 || a.length() == 0});
    }
    return arrow::RecordBatch::make(std::move(schema), std::move(arrays));
}

PyObject* to_arrow(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = state(self).sheet;
        std::vector<std::string> names = s.column_names;
        std::vector<arrow::Array> arrays = s.arrays;  // new references, no data copied
        arrow::Result<arrow::RecordBatch> batch = [&] {
            py::AllowThreads nogil;
            return values_batch(std::move(names), std::move(arrays), s.nrows);
        }();
        if (!batch) raise_arrow_err(batch.error());
        return record_batch_to_py(std::move(*batch)).release();
    });
}

arrow::Result<arrow::RecordBatch> errors_batch(const std::vector<scan::CellError>& errors) {
    const auto n = static_cast<int64_t>(errors.size());
    arrow::UInt32Builder rows, cols;
    arrow::Utf8Builder codes;
    rows.reserve(n);
    cols.reserve(n);
    codes.reserve(n, 8 * n);
    for (const auto& e : errors) {
        rows.append(e.row);
        cols.append(e.col);
        if (auto r = codes.append(e.text); !r) return std::unexpected(r.error());
    }
    arrow::Schema schema{{{"row", arrow::TypeId::UInt32, false},
                          {"col", arrow::TypeId::UInt32, false},
                          {"code", arrow::TypeId::Utf8, false}}};
    return arrow::RecordBatch::make(std::move(schema), {rows.finish(), cols.finish(), codes.finish()});
}

PyObject* cell_errors(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = state(self).sheet;
        arrow::Result<arrow::RecordBatch> batch = [&] {
            py::AllowThreads nogil;
            return errors_batch(s.cell_errors);
        }();
        if (!batch) raise_arrow_err(batch.error());
        return record_batch_to_py(std::move(*batch)).release();
    });
}

}  // namespace

// The sparse formula rows as a batch: row, col, kind (dictionary of the kinds that occur, in
// order of first occurrence), text, and ref (array formulas only).
arrow::Result<arrow::RecordBatch> formulas_to_batch(const scan::FormulaColumn& column) {
    std::vector<scan::ExportRow> rows = column.materialize_export_rows();
    const auto n = static_cast<int64_t>(rows.size());

    std::vector<std::string_view> kinds;
    std::vector<int32_t> keys;
    keys.reserve(rows.size());
    for (const auto& r : rows) {
        auto it = std::find(kinds.begin(), kinds.end(), r.kind);
        if (it == kinds.end()) it = kinds.insert(kinds.end(), r.kind);
        keys.push_back(static_cast<int32_t>(it - kinds.begin()));
    }
    arrow::Utf8Builder kind_values;
    for (auto k : kinds)
        if (auto r = kind_values.append(k); !r) return std::unexpected(r.error());

    arrow::UInt32Builder row_b, col_b;
    arrow::DictionaryBuilder kind_b(kind_values.finish());
    arrow::Utf8Builder text_b, ref_b;
    row_b.reserve(n);
    col_b.reserve(n);
    kind_b.reserve(n);
    text_b.reserve(n, 16 * n);
    ref_b.reserve(n, 4 * n);
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        row_b.append(r.row);
        col_b.append(r.col);
        if (auto e = kind_b.append(keys[i]); !e) return std::unexpected(e.error());
        if (auto e = text_b.append(r.text); !e) return std::unexpected(e.error());
        if (r.reference) {
            if (auto e = ref_b.append(*r.reference); !e) return std::unexpected(e.error());
        } else {
            ref_b.append_null();
        }
    }
    arrow::Schema schema{{{"row", arrow::TypeId::UInt32, false},
                          {"col", arrow::TypeId::UInt32, false},
                          {"kind", arrow::TypeId::Dictionary, false},
                          {"text", arrow::TypeId::Utf8, false},
                          {"ref", arrow::TypeId::Utf8, true}}};
    return arrow::RecordBatch::make(std::move(schema),
                                    {row_b.finish(), col_b.finish(), kind_b.finish(), text_b.finish(), ref_b.finish()});
}

namespace {

PyObject* formulas(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        PyTurboSheet& st = state(self);
        if (!st.sheet.formulas) Py_RETURN_NONE;
        {
            std::lock_guard lock(st.formulas_mutex);
            if (st.formulas_batch) return record_batch_to_py(*st.formulas_batch).release();
        }
        arrow::Result<arrow::RecordBatch> batch = [&] {
            py::AllowThreads nogil;
            return formulas_to_batch(*st.sheet.formulas);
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
    return py::guard([&] {
        static const char* const names[] = {"visible", "hidden", "veryHidden"};
        const uint8_t s = state(self).sheet.state;
        if (s > 2) throw py::Panic("sheet state out of range");
        return py::str(names[s]).release();
    });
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
     "to_arrow($self)\n--\n\n"
     "Values as a pyarrow `RecordBatch`. Strings may be dictionary-encoded.\n\n"
     "Formula cells contribute their cached calculated `<v>` values here\n"
     "(both-not-XOR with the formula text from `formulas()`)."},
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
    {"name", get_name, nullptr, nullptr, nullptr},
    {"nrows", get_nrows, nullptr, nullptr, nullptr},
    {"ncols", get_ncols, nullptr, nullptr, nullptr},
    {"column_names", get_column_names, nullptr, nullptr, nullptr},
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
                          "One worksheet loaded via the turbo path.\n\n"
                          "`to_arrow()` gives the values as one record batch (one column per header cell);\n"
                          "`cell_errors()` and `formulas()` give sparse batches keyed by 0-based data row\n"
                          "(header excluded) and column.",
                          py::native_dealloc<PyTurboSheet>, sheet_repr, sizeof(py::Native<PyTurboSheet>),
                          g_sheet_methods, g_sheet_getset, sheet_member_groups());
    });
}

}  // namespace tavro::surface
