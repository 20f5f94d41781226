// Test hook for the write side's style engine: builds descriptors from plain Python dicts, runs
// them through one engine and returns the styles part it writes.
//
// style_engine_part(named_styles, styles, dxfs) -> (part bytes, [cell-format index per style],
// [differential-format index per dxf])
//   named_styles: [(name, style dict, builtin id or None)], registered in order, before the styles
//   styles: [style dict], resolved in order
//   dxfs: [dxf dict], added in order
//
// Colours: "#RRGGBB" / "AARRGGBB" texts, {"theme": n, "tint": x}, {"indexed": n} or {"auto": True}.
// Fonts: the FontDesc field names. Fills: {"pattern": type or None, "fg": colour, "bg": colour},
// or {"gradient": "linear", "degree": x, "stops": [(position, colour)]}, or {"gradient": "path",
// "left"/"right"/"top"/"bottom": x, "stops": [...]}. Borders: "left", "right", "top", "bottom",
// "diagonal" as {"style": text, "color": colour}, and "diagonal_up", "diagonal_down", "outline".
// Alignment and protection: the AlignDesc and ProtDesc field names. A style: "font", "fill",
// "border", "num_fmt", "alignment", "protection", "named_style", "quote_prefix", "pivot_button".
// A dxf: "font", "fill", "border", "num_fmt" as (id, code), "alignment", "protection".
// An unknown key raises ValueError, so a misspelt test case cannot pass silently.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "hook_dicts.hpp"
#include "py/py.hpp"
#include "py/values.hpp"
#include "turbo/write/style_engine/engine.hpp"

using namespace tavro;
namespace se = turbo::write::style_engine;

namespace {

using namespace tavro::hook_dicts;

std::optional<double> opt_f64(PyObject* d, const char* key) {
    PyObject* v = item(d, key);
    if (!v) return std::nullopt;
    return to_f64(v);
}

std::optional<int32_t> opt_i32(PyObject* d, const char* key) {
    PyObject* v = item(d, key);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(to_int(v));
}

se::ColorSpec color(PyObject* v) {
    if (PyUnicode_Check(v)) return se::ColorSpec::from_rgb_hex(py::to_utf8(v));
    check_keys(v, {"theme", "tint", "indexed", "auto"});
    if (PyObject* t = item(v, "theme"))
        return se::ColorSpec::theme(static_cast<uint32_t>(to_int(t)), opt_f64(v, "tint").value_or(0.0));
    if (PyObject* i = item(v, "indexed")) return se::ColorSpec::indexed(static_cast<uint32_t>(to_int(i)));
    return se::ColorSpec::automatic();
}

std::optional<se::ColorSpec> opt_color(PyObject* d, const char* key) {
    PyObject* v = item(d, key);
    if (!v) return std::nullopt;
    return color(v);
}

se::FontDesc font(PyObject* d) {
    check_keys(d, {"name", "size", "bold", "italic", "underline", "strike", "outline", "shadow", "condense",
                   "extend", "color", "family", "scheme", "vert_align", "charset"});
    se::FontDesc f;
    f.name = opt_text(d, "name");
    f.size = opt_f64(d, "size");
    f.bold = opt_bool(d, "bold");
    f.italic = opt_bool(d, "italic");
    f.underline = opt_text(d, "underline");
    f.strike = opt_bool(d, "strike");
    f.outline = opt_bool(d, "outline");
    f.shadow = opt_bool(d, "shadow");
    f.condense = opt_bool(d, "condense");
    f.extend = opt_bool(d, "extend");
    f.color = opt_color(d, "color");
    f.family = opt_i32(d, "family");
    f.scheme = opt_text(d, "scheme");
    f.vert_align = opt_text(d, "vert_align");
    f.charset = opt_i32(d, "charset");
    return f;
}

se::FillDesc fill(PyObject* d) {
    check_keys(d, {"pattern", "fg", "bg", "gradient", "degree", "left", "right", "top", "bottom", "stops"});
    const auto gradient = opt_text(d, "gradient");
    if (!gradient) return se::FillDesc::pattern(opt_text(d, "pattern"), opt_color(d, "fg"), opt_color(d, "bg"));
    se::GradientFill g;
    if (*gradient == "path")
        g.shape = se::PathGradient{opt_f64(d, "left").value_or(0), opt_f64(d, "right").value_or(0),
                                   opt_f64(d, "top").value_or(0), opt_f64(d, "bottom").value_or(0)};
    else
        g.shape = se::LinearGradient{opt_f64(d, "degree").value_or(0)};
    if (PyObject* stops = item(d, "stops")) {
        const Py_ssize_t n = PyList_Size(stops);
        if (n < 0) throw py::PyErrAlreadySet{};
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* s = PyList_GetItem(stops, i);
            g.stops.push_back({to_f64(PyTuple_GetItem(s, 0)), color(PyTuple_GetItem(s, 1))});
        }
    }
    return {std::move(g)};
}

std::optional<se::SideDesc> side(PyObject* d, const char* key) {
    PyObject* v = item(d, key);
    if (!v) return std::nullopt;
    check_keys(v, {"style", "color"});
    return se::SideDesc{opt_text(v, "style"), opt_color(v, "color")};
}

se::BorderDesc border(PyObject* d) {
    check_keys(d, {"left", "right", "top", "bottom", "diagonal", "diagonal_up", "diagonal_down", "outline"});
    se::BorderDesc b;
    b.left = side(d, "left");
    b.right = side(d, "right");
    b.top = side(d, "top");
    b.bottom = side(d, "bottom");
    b.diagonal = side(d, "diagonal");
    b.diagonal_up = opt_bool(d, "diagonal_up").value_or(false);
    b.diagonal_down = opt_bool(d, "diagonal_down").value_or(false);
    b.outline = opt_bool(d, "outline").value_or(true);
    return b;
}

se::AlignDesc alignment(PyObject* d) {
    check_keys(d, {"horizontal", "vertical", "text_rotation", "wrap_text", "shrink_to_fit", "indent",
                   "relative_indent", "justify_last_line", "reading_order"});
    se::AlignDesc a;
    a.horizontal = opt_text(d, "horizontal");
    a.vertical = opt_text(d, "vertical");
    a.text_rotation = opt_i32(d, "text_rotation").value_or(0);
    a.wrap_text = opt_bool(d, "wrap_text");
    a.shrink_to_fit = opt_bool(d, "shrink_to_fit");
    a.indent = opt_i32(d, "indent").value_or(0);
    a.relative_indent = opt_i32(d, "relative_indent").value_or(0);
    a.justify_last_line = opt_bool(d, "justify_last_line");
    a.reading_order = opt_i32(d, "reading_order").value_or(0);
    return a;
}

se::ProtDesc protection(PyObject* d) {
    check_keys(d, {"locked", "hidden"});
    return {opt_bool(d, "locked").value_or(true), opt_bool(d, "hidden").value_or(false)};
}

template <class T, class Make>
std::optional<T> opt_record(PyObject* d, const char* key, Make&& make) {
    PyObject* v = item(d, key);
    if (!v) return std::nullopt;
    return make(v);
}

se::StyleDesc style(PyObject* d) {
    check_keys(d, {"font", "fill", "border", "num_fmt", "alignment", "protection", "named_style", "quote_prefix",
                   "pivot_button"});
    se::StyleDesc s;
    s.font = opt_record<se::FontDesc>(d, "font", font);
    s.fill = opt_record<se::FillDesc>(d, "fill", fill);
    s.border = opt_record<se::BorderDesc>(d, "border", border);
    s.num_fmt = opt_text(d, "num_fmt");
    s.alignment = opt_record<se::AlignDesc>(d, "alignment", alignment);
    s.protection = opt_record<se::ProtDesc>(d, "protection", protection);
    s.named_style = opt_text(d, "named_style");
    s.quote_prefix = opt_bool(d, "quote_prefix").value_or(false);
    s.pivot_button = opt_bool(d, "pivot_button").value_or(false);
    return s;
}

se::DxfDesc dxf(PyObject* d) {
    check_keys(d, {"font", "fill", "border", "num_fmt", "alignment", "protection"});
    se::DxfDesc x;
    x.font = opt_record<se::FontDesc>(d, "font", font);
    x.fill = opt_record<se::FillDesc>(d, "fill", fill);
    x.border = opt_record<se::BorderDesc>(d, "border", border);
    if (PyObject* nf = item(d, "num_fmt"))
        x.num_fmt = se::DxfNumFmt{static_cast<int32_t>(to_int(PyTuple_GetItem(nf, 0))),
                                  py::to_utf8(PyTuple_GetItem(nf, 1))};
    x.alignment = opt_record<se::AlignDesc>(d, "alignment", alignment);
    x.protection = opt_record<se::ProtDesc>(d, "protection", protection);
    return x;
}

Py_ssize_t list_size(PyObject* list) {
    const Py_ssize_t n = PyList_Size(list);
    if (n < 0) throw py::PyErrAlreadySet{};
    return n;
}

}  // namespace

// The dict forms above for other hooks: styles (the package writer's), colours and
// differential formats.
se::StyleDesc style_desc_from_dict(PyObject* d) { return style(d); }
se::ColorSpec hook_color(PyObject* v) { return color(v); }
se::DxfDesc hook_dxf(PyObject* d) { return dxf(d); }

// Registered in the hooks module's method table (tests/support/testhooks.cpp).
PyObject* style_engine_part(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        PyObject *named = nullptr, *styles = nullptr, *dxfs = nullptr;
        if (!PyArg_ParseTuple(args, "OOO", &named, &styles, &dxfs)) return nullptr;
        se::StyleEngine engine;
        for (Py_ssize_t i = 0; i < list_size(named); ++i) {
            PyObject* entry = PyList_GetItem(named, i);
            PyObject* builtin = PyTuple_GetItem(entry, 2);
            if (!builtin) throw py::PyErrAlreadySet{};
            engine.register_named_style(
                py::to_utf8(PyTuple_GetItem(entry, 0)), style(PyTuple_GetItem(entry, 1)),
                builtin == Py_None ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(to_int(builtin))));
        }
        py::Ref indices = py::new_list();
        for (Py_ssize_t i = 0; i < list_size(styles); ++i)
            py::append(indices, py::integer(engine.resolve(style(PyList_GetItem(styles, i)))));
        py::Ref dxf_indices = py::new_list();
        for (Py_ssize_t i = 0; i < list_size(dxfs); ++i)
            py::append(dxf_indices, py::integer(engine.add_dxf(dxf(PyList_GetItem(dxfs, i)))));
        const std::string part = engine.emit_styles_xml();
        py::Ref bytes = py::check(py::Ref::steal(
            PyBytes_FromStringAndSize(part.data(), static_cast<Py_ssize_t>(part.size()))));
        return Py_BuildValue("(OOO)", bytes.get(), indices.get(), dxf_indices.get());
    });
}

