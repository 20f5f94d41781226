#include "turbo/write/python/python_formulas.hpp"

#include "turbo/write/python/python_cells.hpp"
#include "turbo/write/python/python_dict.hpp"

namespace tavro::turbo::write::python {

model::FormulaKind parse_formula_kind_from_dict(PyObject* d) {
    const std::string kind = opt_text(d, "kind").value_or("normal");
    if (kind == "normal") return model::FormulaNormal{};
    if (kind == "array") return model::FormulaArray{opt_text(d, "ref").value_or("A1")};
    if (kind == "dataTable" || kind == "data_table") {
        model::FormulaDataTable t;
        t.ref = opt_text(d, "ref").value_or("A1");
        t.dt2d = opt_flag(d, "dt2d").value_or(false);
        t.dtr = opt_flag(d, "dtr").value_or(false);
        t.r1 = opt_text(d, "r1");
        t.r2 = opt_text(d, "r2");
        t.del1 = opt_flag(d, "del1").value_or(false);
        t.del2 = opt_flag(d, "del2").value_or(false);
        t.ca = opt_flag(d, "ca").value_or(false);
        return t;
    }
    py::raise(PyExc_ValueError, "unknown formula kind " + quoted(kind));
}

namespace {

// The formula of a dict entry; `missing_text` is the message when it has neither key.
model::Formula formula_from_dict(PyObject* d, const char* missing_text, bool emit_cached, CachedConverter to_cached) {
    PyObject* text = get(d, "text");
    if (!text) text = get(d, "formula");
    if (!text) py::raise(PyExc_ValueError, missing_text);
    model::Formula f;
    f.text = to_text(text);
    if (emit_cached)
        if (PyObject* c = get(d, "cached")) f.cached = to_cached(c);
    f.kind = parse_formula_kind_from_dict(d);
    return f;
}

}  // namespace

void apply_formulas(model::Sheet& sheet, PyObject* value, bool emit_cached, CachedConverter to_cached) {
    if (!value) return;
    if (is_dict(value)) {
        PyObject *key = nullptr, *entry = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(value, &pos, &key, &entry)) {
            const auto [row, col] = extract_row_col(key);
            check_row0(row, "formulas", "row");
            check_col0(col, "formulas", "col");
            model::Formula f;
            if (PyUnicode_Check(entry)) f.text = py::to_utf8(entry);
            else if (is_dict(entry)) f = formula_from_dict(entry, "formula dict needs text", emit_cached, to_cached);
            else py::raise(PyExc_ValueError, "formula value must be str or dict{text, cached?, kind?, ref?}");
            set_cell(sheet, row + 1, col + 1, std::move(f));
        }
        return;
    }
    if (!is_list(value)) py::raise(PyExc_ValueError, "formulas must be a dict{(row,col): ...} or list of dicts");
    const Py_ssize_t n = PyList_Size(value);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GetItem(value, i);
        if (!is_dict(item)) py::raise(PyExc_ValueError, "formulas list items must be dicts with row, col, text");
        PyObject* r = get(item, "row");
        if (!r) py::raise(PyExc_ValueError, "formula missing row");
        const uint32_t row = to_u32(r);
        PyObject* c = get(item, "col");
        if (!c) py::raise(PyExc_ValueError, "formula missing col");
        const uint32_t col = to_u32(c);
        model::Formula f = formula_from_dict(item, "formula missing text", emit_cached, to_cached);
        check_row0(row, "formulas", "row");
        check_col0(col, "formulas", "col");
        set_cell(sheet, row + 1, col + 1, std::move(f));
    }
}

}  // namespace tavro::turbo::write::python
