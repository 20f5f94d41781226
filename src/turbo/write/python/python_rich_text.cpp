#include "turbo/write/python/python_rich_text.hpp"

#include "turbo/write/python/python_dict.hpp"
#include "turbo/write/python/python_styles.hpp"

namespace tavro::turbo::write::python {

rich_text::RunFont parse_run_font(PyObject* v) {
    if (!is_dict(v)) py::raise(PyExc_ValueError, "run font must be a dict");
    rich_text::RunFont f;
    f.name = opt_text(v, "rFont", "r_font", "name");
    f.size = opt_number(v, "sz", "size");
    f.bold = opt_flag(v, "bold", "b").value_or(false);
    f.italic = opt_flag(v, "italic", "i").value_or(false);
    f.underline = opt_text(v, "underline");
    f.strike = opt_flag(v, "strike").value_or(false);
    f.vert_align = opt_text(v, "vertAlign", "vert_align");
    if (PyObject* c = get(v, "color")) f.color = parse_color(c);
    return f;
}

std::vector<rich_text::RichRun> parse_rich_text(PyObject* value) {
    PyObject* runs = get(value, "rich");
    if (!runs) runs = get(value, "runs");
    if (!runs) py::raise(PyExc_ValueError, "rich text dict needs 'rich' or 'runs'");
    if (!is_list(runs)) py::raise(PyExc_ValueError, "rich text runs must be a list");
    std::vector<rich_text::RichRun> out;
    const Py_ssize_t n = PyList_Size(runs);
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GetItem(runs, i);
        rich_text::RichRun run;
        if (PyUnicode_Check(item)) {
            run.text = py::to_utf8(item);
        } else if (is_dict(item)) {
            PyObject* text = get(item, "text");
            if (!text) py::raise(PyExc_ValueError, "rich run missing text");
            run.text = to_text(text);
            if (PyObject* font = get(item, "font")) run.font = parse_run_font(font);
        } else {
            py::raise(PyExc_ValueError, "rich run must be str or dict{text, font?}");
        }
        if (!run.text.empty()) out.push_back(std::move(run));
    }
    return out;
}

model::CellValue rich_text_cell_value(PyObject* value) {
    std::vector<rich_text::RichRun> runs = parse_rich_text(value);
    if (runs.empty()) return model::String{};
    return model::RichText{std::move(runs)};
}

}  // namespace tavro::turbo::write::python
