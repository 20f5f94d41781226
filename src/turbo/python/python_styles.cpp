// _TurboSheet members for styles: the resolved style table, named styles, per-cell style indices
// and conditional formats (whose differential formats resolve through the style table).
#include "turbo/python/python_styles.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "py/values.hpp"
#include "turbo/driver/render.hpp"
#include "turbo/scan/arrow_convert.hpp"
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

namespace {

using py::append;
using py::boolean;
using py::Dict;
using py::new_list;
using py::none;
using py::opt;
using py::real;

}  // namespace

py::Ref color_to_dict(const styles::Color& c) {
    using K = styles::Color::Kind;
    Dict d;
    switch (c.kind) {
        case K::None:
            d.set("kind", py::str("none"));
            break;
        case K::Auto:
            d.set("kind", py::str("auto"));
            break;
        case K::Rgb:
            d.set("kind", py::str("rgb"));
            d.set("argb", py::str(driver::argb_hex(c.value)));
            break;
        case K::Indexed:
            d.set("kind", py::str("indexed"));
            d.set("indexed", py::integer(c.value));
            break;
        case K::Theme:
            d.set("kind", py::str("theme"));
            d.set("theme", py::integer(c.value));
            d.set("tint", real(c.tint));
            break;
        default:
            throw py::Panic("colour kind out of range");
    }
    return d.done();
}

py::Ref fill_to_dict(const styles::Fill& f) {
    Dict d;
    d.set("pattern", py::str(f.pattern));
    d.set("fg", color_to_dict(f.fg));
    d.set("bg", color_to_dict(f.bg));
    return d.done();
}

py::Ref side_to_dict(const styles::BorderSide& s) {
    Dict d;
    d.set("style", s.style ? py::str(*s.style) : none());
    d.set("color", s.style ? color_to_dict(s.color) : none());
    return d.done();
}

py::Ref border_to_dict(const styles::Border& b) {
    Dict d;
    d.set("left", side_to_dict(b.left));
    d.set("right", side_to_dict(b.right));
    d.set("top", side_to_dict(b.top));
    d.set("bottom", side_to_dict(b.bottom));
    d.set("diagonal", side_to_dict(b.diagonal));
    d.set("diagonal_up", boolean(b.diagonal_up));
    d.set("diagonal_down", boolean(b.diagonal_down));
    d.set("outline", boolean(b.outline));
    return d.done();
}

py::Ref alignment_to_dict(const styles::Alignment& a) {
    Dict d;
    d.set("horizontal", opt(a.horizontal));
    d.set("vertical", opt(a.vertical));
    d.set("text_rotation", py::integer(a.text_rotation));
    d.set("wrap_text", opt(a.wrap_text));
    d.set("shrink_to_fit", opt(a.shrink_to_fit));
    d.set("indent", py::integer(a.indent));
    d.set("relative_indent", py::integer(a.relative_indent));
    d.set("justify_last_line", opt(a.justify_last_line));
    d.set("reading_order", py::integer(a.reading_order));
    return d.done();
}

py::Ref protection_to_dict(bool locked, bool hidden) {
    Dict d;
    d.set("locked", boolean(locked));
    d.set("hidden", boolean(hidden));
    return d.done();
}

namespace {

py::Ref resolved_to_dict(const styles::Resolved& r) {
    Dict d;
    d.set("number_format", py::str(r.num_fmt));
    d.set("is_date", boolean(r.is_date));
    Dict font;
    font.set("name", py::str(r.font.name));
    font.set("size", real(r.font.size));
    font.set("bold", boolean(r.font.bold));
    font.set("italic", boolean(r.font.italic));
    font.set("underline", py::str(r.font.underline ? *r.font.underline : std::string("none")));
    font.set("color", color_to_dict(r.font.color));
    d.set("font", font.done());
    d.set("fill", fill_to_dict(r.fill));
    d.set("border_id", py::integer(r.border_id));
    d.set("border", border_to_dict(r.border));
    d.set("alignment", alignment_to_dict(r.alignment));
    d.set("protection", protection_to_dict(r.locked, r.hidden));
    d.set("name", opt(r.name));
    return d.done();
}

py::Ref dxf_to_dict(const styles::Dxf& x) {
    Dict d;
    if (x.font) {
        const styles::DxfFont& f = *x.font;
        Dict font;
        font.set("name", opt(f.name));
        font.set("sz", opt(f.size));
        font.set("b", opt(f.bold));
        font.set("i", opt(f.italic));
        font.set("u", opt(f.underline));
        font.set("color", opt(f.color, color_to_dict));
        d.set("font", font.done());
    } else {
        d.set("font", none());
    }
    d.set("fill", opt(x.fill, fill_to_dict));
    d.set("border", opt(x.border, border_to_dict));
    d.set("num_fmt", opt(x.num_fmt));
    d.set("alignment", opt(x.alignment, alignment_to_dict));
    d.set("protection", opt(x.protection, [](const std::pair<bool, bool>& p) { return protection_to_dict(p); }));
    return d.done();
}

py::Ref cfvos_to_list(const std::vector<meta::CfVo>& cfvos) {
    py::Ref list = new_list();
    for (const auto& v : cfvos) {
        Dict d;
        d.set("type", py::str(v.type));
        d.set("val", opt(v.val));
        d.set("gte", opt(v.gte));
        append(list, d.done());
    }
    return list;
}

py::Ref color_scale_to_dict(const meta::ColorScaleParams& c) {
    return Dict()
        .set("cfvo", cfvos_to_list(c.cfvos))
        .set("colors", py::list_of(c.colors, color_to_dict))
        .done();
}

py::Ref data_bar_to_dict(const meta::DataBarParams& b) {
    return Dict()
        .set("cfvo", cfvos_to_list(b.cfvos))
        .set("color", color_to_dict(b.color))
        .set("show_value", opt(b.show_value))
        .done();
}

py::Ref icon_set_to_dict(const meta::IconSetParams& i) {
    return Dict()
        .set("icon_set", opt(i.icon_set))
        .set("show_value", opt(i.show_value))
        .set("percent", opt(i.percent))
        .set("reverse", opt(i.reverse))
        .done();
}

py::Ref cf_rule_to_dict(const meta::CfRuleRec& r, const std::vector<styles::Dxf>* dxfs) {
    Dict d;
    d.set("sqref", py::str(r.sqref));
    d.set("type", py::str(r.type));
    d.set("priority", py::integer(r.priority));
    d.set("operator", opt(r.operator_));
    d.set("stop_if_true", opt(r.stop_if_true));
    d.set("dxf_id", opt(r.dxf_id));
    d.set("formulas", py::str_list(r.formulas));
    d.set("text", opt(r.text));
    d.set("rank", opt(r.rank));
    d.set("percent", opt(r.percent));
    d.set("bottom", opt(r.bottom));
    d.set("above_average", opt(r.above_average));
    d.set("equal_average", opt(r.equal_average));
    d.set("std_dev", opt(r.std_dev));
    d.set("time_period", opt(r.time_period));
    const bool has_dxf = dxfs && r.dxf_id && *r.dxf_id < dxfs->size();
    d.set("dxf", has_dxf ? dxf_to_dict((*dxfs)[*r.dxf_id]) : none());
    d.set("color_scale", opt(r.color_scale, color_scale_to_dict));
    d.set("data_bar", opt(r.data_bar, data_bar_to_dict));
    d.set("icon_set", opt(r.icon_set, icon_set_to_dict));
    return d.done();
}

PyObject* style_table(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const auto& st = sheet_state(self).style_table;
        if (!st) Py_RETURN_NONE;
        py::Ref list = new_list();
        for (size_t i = 0; i < st->cell_xfs.size(); ++i)
            append(list, resolved_to_dict(st->resolve(static_cast<uint32_t>(i))));
        return list.release();
    });
}

PyObject* named_styles(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const auto& st = sheet_state(self).style_table;
        if (!st) Py_RETURN_NONE;
        py::Ref list = new_list();
        for (const auto& n : st->named_styles) {
            Dict d;
            d.set("name", py::str(n.name));
            d.set("xf_id", py::integer(n.xf_id));
            d.set("builtin_id", opt(n.builtin_id));
            d.set("hidden", boolean(n.hidden));
            append(list, d.done());
        }
        return list.release();
    });
}

PyObject* style_indices(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const auto& arrays = sheet_state(self).sheet.style_indices;
        if (!arrays) Py_RETURN_NONE;
        // One list slot (a pointer) per cell of the grid, before any int object: a sheet whose
        // one styled cell sits far away asks for rows x columns of them.
        uint64_t cells = 0;
        for (const auto& a : *arrays) cells += static_cast<uint64_t>(a.length());
        scan::check_dense_size("style_indices()", cells, sizeof(PyObject*));
        py::Ref outer = new_list();
        for (const auto& a : *arrays) {
            const int64_t n = a.length();
            py::Ref inner = py::check(py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(n))));
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t v = a.is_null(i) ? 0 : a.uint32_value(i);
                // PyList_SetItem steals the reference.
                py::check_status(PyList_SetItem(inner.get(), static_cast<Py_ssize_t>(i), py::integer(v).release()));
            }
            append(outer, inner);
        }
        return outer.release();
    });
}

PyObject* conditional_formatting(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const PyTurboSheet& s = sheet_state(self);
        if (!s.sheet.conditional_formatting) Py_RETURN_NONE;
        const std::vector<styles::Dxf>* dxfs = s.style_table ? &s.style_table->dxfs : nullptr;
        py::Ref list = new_list();
        for (const auto& r : *s.sheet.conditional_formatting) append(list, cf_rule_to_dict(r, dxfs));
        return list.release();
    });
}

PyMethodDef g_methods[] = {
    {"style_table", py::cfunc(style_table), METH_NOARGS,
     "style_table($self)\n--\n\n"
     "Resolved cellXfs as a list of dicts (one per xf), or None if styles not loaded.\n\n"
     "Item i describes cell-format index i, the value `style_indices()` reports for a cell\n"
     "using it: `number_format`, `is_date`, `font`, `fill`, `border_id`, `border`,\n"
     "`alignment`, `protection`, `name` (the named style, or None)."},
    {"named_styles", py::cfunc(named_styles), METH_NOARGS,
     "named_styles($self)\n--\n\n"
     "Named styles from styles.xml (when styles loaded).\n\n"
     "One dict per cell style: `name`, `xf_id`, `builtin_id` (None when absent), `hidden`."},
    {"style_indices", py::cfunc(style_indices), METH_NOARGS,
     "style_indices($self)\n--\n\n"
     "Per-column style xf indices, or None if styles not requested.\n\n"
     "A list of per-column lists of int, one entry per data row (header excluded); a cell\n"
     "without a style attribute reports 0. Index into `style_table()`."},
    {"conditional_formatting", py::cfunc(conditional_formatting), METH_NOARGS, "conditional_formatting($self)\n--\n\nConditional formats as a list of `{sqref, rules}` dicts; "
     "None when styles were not loaded."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

MemberTables sheet_styles_members() { return {g_methods, nullptr}; }

}  // namespace tavro::turbo::python
