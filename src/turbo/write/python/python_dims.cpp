#include "turbo/write/python/python_dims.hpp"

#include "turbo/write/python/python_cells.hpp"
#include "turbo/write/python/python_dict.hpp"
#include "turbo/write/python/python_styles.hpp"

namespace tavro::turbo::write::python {

namespace {
std::optional<se::StyleDesc> opt_style(PyObject* item) {
    PyObject* s = get(item, "style");
    if (!s || s == Py_None) return std::nullopt;
    return parse_style_desc(s);
}
}  // namespace

void apply_row_dims(model::Sheet& sheet, PyObject* value) {
    if (!value) return;
    if (!is_list(value)) py::raise(PyExc_ValueError, "row_dims must be a list of dicts {row, height?, hidden?}");
    const Py_ssize_t n = PyList_Size(value);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GetItem(value, i);
        if (!is_dict(item)) py::raise(PyExc_ValueError, "row_dims items must be dicts");
        uint32_t number = 0;
        if (PyObject* r = get(item, "row")) {
            number = to_u32(r);
            check_row(number, "row_dims", "row");
        } else if (PyObject* r0 = get(item, "row_idx")) {
            number = to_u32(r0);
            check_row0(number, "row_dims", "row_idx");
            number += 1;
        } else {
            py::raise(PyExc_ValueError, "row_dim needs row or row_idx");
        }
        const std::optional<double> height = opt_number(item, "height");
        const bool hidden = opt_flag(item, "hidden").value_or(false);
        std::optional<se::StyleDesc> style = opt_style(item);
        model::Row& row = row_at(sheet, number);
        row.height = height;
        row.custom_height = height.has_value();
        row.hidden = hidden;
        if (style) sheet.row_styles.emplace_back(number, std::move(*style));
    }
}

void apply_col_dims(model::Sheet& sheet, PyObject* value) {
    if (!value) return;
    if (!is_list(value)) py::raise(PyExc_ValueError, "col_dims must be a list of dicts {min, max, width?, hidden?}");
    const Py_ssize_t n = PyList_Size(value);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GetItem(value, i);
        if (!is_dict(item)) py::raise(PyExc_ValueError, "col_dims items must be dicts");
        const char* first_key = has(item, "min") ? "min" : "col";
        PyObject* first = get(item, first_key);
        if (!first) py::raise(PyExc_ValueError, "col_dim needs min or col");
        model::ColDim dim;
        dim.first = to_u32(first);
        check_col(dim.first, "col_dims", first_key);
        PyObject* last = get(item, "max");
        dim.last = last ? to_u32(last) : dim.first;
        if (last) check_col(dim.last, "col_dims", "max");
        dim.width = opt_number(item, "width");
        dim.custom_width = dim.width.has_value();
        dim.hidden = opt_flag(item, "hidden").value_or(false);
        std::optional<se::StyleDesc> style = opt_style(item);
        sheet.col_dims.push_back(dim);
        if (style) sheet.col_styles.emplace_back(sheet.col_dims.size() - 1, std::move(*style));
    }
}

}  // namespace tavro::turbo::write::python
