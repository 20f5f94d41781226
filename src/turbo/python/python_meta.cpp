// _TurboReader and _TurboSheet members for sheet and workbook metadata: workbook properties,
// row and column layout, format, view and panes, protection, page settings, auto filter, data
// validations, code name and tab colour. Every accessor builds fresh plain Python values from
// the records of the load, with the interpreter lock held; nothing is cached or changed.
#include <optional>
#include <string>
#include <utility>

#include "py/values.hpp"
#include "turbo/driver/render.hpp"
#include "turbo/python/python_sheet.hpp"
#include "turbo/structural/a1.hpp"

namespace tavro::turbo::python {

py::Ref pane_to_dict(const meta::PaneMeta& pane);

namespace {

using py::boolean;
using py::Dict;
using py::integer;
using py::none;
using py::opt;
using py::real;

const TurboSheet& sheet_of(PyObject* self) { return sheet_state(self).sheet; }

// ---- _TurboSheet methods ----

PyObject* row_dimensions(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = sheet_of(self);
        if (!s.row_dimensions) Py_RETURN_NONE;
        py::Ref out = py::check(py::Ref::steal(PyDict_New()));
        for (const scan::RowDim& r : *s.row_dimensions) {
            py::Ref value = Dict()
                                .set("height", opt(r.height))
                                .set("hidden", boolean(r.hidden))
                                .set("outline_level", integer(r.outline_level))
                                .set("collapsed", boolean(r.collapsed))
                                .set("style", opt(r.style))
                                .done();
            py::check_status(PyDict_SetItem(out.get(), integer(r.row).get(), value.get()));
        }
        return out.release();
    });
}

PyObject* column_dimensions(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        return py::opt_list(sheet_of(self).column_dimensions, [](const meta::ColDim& c) {
                   return Dict()
                       .set("min", integer(c.min))
                       .set("max", integer(c.max))
                       .set("width", opt(c.width))
                       .set("hidden", boolean(c.hidden))
                       .set("best_fit", boolean(c.best_fit))
                       .set("outline_level", integer(c.outline_level))
                       .set("collapsed", boolean(c.collapsed))
                       .set("style", opt(c.style))
                       .done();
               })
            .release();
    });
}

PyObject* sheet_format(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = sheet_of(self);
        if (!s.sheet_format) Py_RETURN_NONE;
        const meta::SheetFormat& f = *s.sheet_format;
        return Dict()
            .set("base_col_width", opt(f.base_col_width))
            .set("default_col_width", opt(f.default_col_width))
            .set("default_row_height", opt(f.default_row_height))
            .set("custom_height", opt(f.custom_height))
            .set("zero_height", opt(f.zero_height))
            .set("outline_level_row", opt(f.outline_level_row))
            .set("outline_level_col", opt(f.outline_level_col))
            .done()
            .release();
    });
}

PyObject* sheet_view(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = sheet_of(self);
        if (!s.sheet_view) Py_RETURN_NONE;
        const meta::SheetViewMeta& v = *s.sheet_view;
        py::Ref top_left = v.top_left_cell ? py::str(structural::a1(v.top_left_cell->first, v.top_left_cell->second))
                                           : none();
        return Dict()
            .set("show_grid_lines", opt(v.show_grid_lines))
            .set("zoom_scale", opt(v.zoom_scale))
            .set("tab_selected", opt(v.tab_selected))
            .set("top_left_cell", top_left)
            .set("workbook_view_id", integer(v.workbook_view_id))
            .set("show_formulas", opt(v.show_formulas))
            .set("show_row_col_headers", opt(v.show_row_col_headers))
            .set("show_zeros", opt(v.show_zeros))
            .set("right_to_left", opt(v.right_to_left))
            .set("pane", opt(v.pane, pane_to_dict))
            .set("freeze_panes", opt(driver::freeze_panes_text(s.sheet_view)))
            .done()
            .release();
    });
}

PyObject* freeze_panes(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* { return opt(driver::freeze_panes_text(sheet_of(self).sheet_view)).release(); });
}

PyObject* protection(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = sheet_of(self);
        if (!s.protection) Py_RETURN_NONE;
        const meta::SheetProtectionMeta& p = *s.protection;
        return Dict()
            .set("sheet", boolean(p.sheet))
            .set("objects", boolean(p.objects))
            .set("scenarios", boolean(p.scenarios))
            .set("format_cells", boolean(p.format_cells))
            .set("format_columns", boolean(p.format_columns))
            .set("format_rows", boolean(p.format_rows))
            .set("insert_columns", boolean(p.insert_columns))
            .set("insert_rows", boolean(p.insert_rows))
            .set("insert_hyperlinks", boolean(p.insert_hyperlinks))
            .set("delete_columns", boolean(p.delete_columns))
            .set("delete_rows", boolean(p.delete_rows))
            .set("select_locked_cells", boolean(p.select_locked_cells))
            .set("select_unlocked_cells", boolean(p.select_unlocked_cells))
            .set("sort", boolean(p.sort))
            .set("auto_filter", boolean(p.auto_filter))
            .set("pivot_tables", boolean(p.pivot_tables))
            .set("password", opt(p.password))
            .set("algorithm_name", opt(p.algorithm_name))
            .set("hash_value", opt(p.hash_value))
            .set("salt_value", opt(p.salt_value))
            .set("spin_count", opt(p.spin_count))
            .set("enabled", boolean(p.sheet))
            .done()
            .release();
    });
}

PyObject* page_setup(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = sheet_of(self);
        if (!s.page_setup) Py_RETURN_NONE;
        const meta::PageSetupMeta& p = *s.page_setup;
        return Dict()
            .set("orientation", opt(p.orientation))
            .set("paper_size", opt(p.paper_size))
            .set("scale", opt(p.scale))
            .set("fit_to_width", opt(p.fit_to_width))
            .set("fit_to_height", opt(p.fit_to_height))
            .set("fit_to_page", opt(p.fit_to_page))
            .set("first_page_number", opt(p.first_page_number))
            .set("page_order", opt(p.page_order))
            .set("black_and_white", opt(p.black_and_white))
            .set("draft", opt(p.draft))
            .done()
            .release();
    });
}

PyObject* page_margins(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = sheet_of(self);
        if (!s.page_margins) Py_RETURN_NONE;
        const meta::PageMarginsMeta& m = *s.page_margins;
        return Dict()
            .set("left", real(m.left))
            .set("right", real(m.right))
            .set("top", real(m.top))
            .set("bottom", real(m.bottom))
            .set("header", real(m.header))
            .set("footer", real(m.footer))
            .done()
            .release();
    });
}

PyObject* print_options(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = sheet_of(self);
        if (!s.print_options) Py_RETURN_NONE;
        const meta::PrintOptionsMeta& o = *s.print_options;
        return Dict()
            .set("horizontal_centered", opt(o.horizontal_centered))
            .set("vertical_centered", opt(o.vertical_centered))
            .set("headings", opt(o.headings))
            .set("grid_lines", opt(o.grid_lines))
            .set("grid_lines_set", opt(o.grid_lines_set))
            .done()
            .release();
    });
}

PyObject* header_footer(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = sheet_of(self);
        if (!s.header_footer) Py_RETURN_NONE;
        const meta::HeaderFooterMeta& h = *s.header_footer;
        return Dict()
            .set("different_odd_even", opt(h.different_odd_even))
            .set("different_first", opt(h.different_first))
            .set("scale_with_doc", opt(h.scale_with_doc))
            .set("align_with_margins", opt(h.align_with_margins))
            .set("odd_header", opt(h.odd_header))
            .set("odd_footer", opt(h.odd_footer))
            .set("even_header", opt(h.even_header))
            .set("even_footer", opt(h.even_footer))
            .set("first_header", opt(h.first_header))
            .set("first_footer", opt(h.first_footer))
            .done()
            .release();
    });
}

PyObject* auto_filter(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const TurboSheet& s = sheet_of(self);
        if (!s.auto_filter) Py_RETURN_NONE;
        py::Ref columns = py::list_of(s.auto_filter->columns, [](const meta::FilterColumnMeta& c) {
            return Dict()
                .set("col_id", integer(c.col_id))
                .set("hidden_button", boolean(c.hidden_button))
                .set("show_button", boolean(c.show_button))
                .set("values", py::str_list(c.values))
                .set("blank", opt(c.blank))
                .done();
        });
        return Dict()
            .set("ref", py::str(structural::range_a1(s.auto_filter->range)))
            .set("columns", columns)
            .done()
            .release();
    });
}

PyObject* data_validations(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        return py::opt_list(sheet_of(self).data_validations, [](const meta::DataValidationRec& v) {
                   return Dict()
                       .set("type", opt(v.type))
                       .set("operator", opt(v.operator_))
                       .set("allow_blank", boolean(v.allow_blank))
                       .set("show_input_message", boolean(v.show_input_message))
                       .set("show_error_message", boolean(v.show_error_message))
                       .set("show_drop_down", boolean(v.show_drop_down))
                       .set("error_style", opt(v.error_style))
                       .set("sqref", py::str(v.sqref))
                       .set("formula1", opt(v.formula1))
                       .set("formula2", opt(v.formula2))
                       .set("prompt_title", opt(v.prompt_title))
                       .set("prompt", opt(v.prompt))
                       .set("error_title", opt(v.error_title))
                       .set("error", opt(v.error))
                       .done();
               })
            .release();
    });
}

PyObject* get_code_name(PyObject* self, void*) {
    return py::guard([&]() -> PyObject* { return opt(sheet_of(self).code_name).release(); });
}

PyObject* get_tab_color(PyObject* self, void*) {
    return py::guard([&]() -> PyObject* { return opt(sheet_of(self).tab_color).release(); });
}

// ---- _TurboReader ----

PyObject* workbook_props(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        PyTurboReader& r = reader_state(self);
        auto held = r.borrow.shared();
        if (!r.workbook_props) Py_RETURN_NONE;
        const meta::WorkbookProps& w = *r.workbook_props;
        const meta::CoreProps& c = w.core;
        py::Ref core = Dict()
                           .set("title", opt(c.title))
                           .set("creator", opt(c.creator))
                           .set("description", opt(c.description))
                           .set("subject", opt(c.subject))
                           .set("last_modified_by", opt(c.last_modified_by))
                           .set("created", opt(c.created))
                           .set("modified", opt(c.modified))
                           .set("category", opt(c.category))
                           .set("keywords", opt(c.keywords))
                           .set("revision", opt(c.revision))
                           .set("version", opt(c.version))
                           .done();
        py::Ref app = Dict().set("application", opt(w.application)).set("app_version", opt(w.app_version)).done();
        return Dict()
            .set("date1904", boolean(w.date1904))
            .set("code_name", opt(w.code_name))
            .set("full_calc_on_load", opt(w.full_calc_on_load))
            .set("calc_id", opt(w.calc_id))
            .set("core", core)
            .set("app", app)
            .done()
            .release();
    });
}

#define META_METHOD(name, doc) {#name, py::cfunc(name), METH_NOARGS, #name "($self)\n--\n\n" doc}

PyMethodDef g_sheet_methods[] = {
    META_METHOD(row_dimensions,
                "Explicitly-set row dimensions as `{row_index: {height, hidden, ...}}` (1-based keys)."),
    META_METHOD(column_dimensions, "Column dimensions as list of dicts with min/max/width/hidden/..."),
    META_METHOD(sheet_format, "The sheet's default row height and column width and outline levels as a dict; None when the\nsheet metadata was not loaded."),
    META_METHOD(sheet_view, "The first sheet view (grid lines, zoom, selection, top-left cell, ...) as a dict; None when not loaded."),
    META_METHOD(freeze_panes, "The top-left cell of the unfrozen pane as A1 text (\"B3\"), or None when nothing is frozen."),
    META_METHOD(protection, "The sheet protection flags as a dict (`sheet` True when protected); None when not loaded."),
    META_METHOD(page_setup, "Print page setup (orientation, paper size, scale, fit to pages, ...) as a dict; None when not loaded."),
    META_METHOD(page_margins, "Print margins in inches (left, right, top, bottom, header, footer); None when not loaded."),
    META_METHOD(print_options, "Print options (centring, headings, grid lines) as a dict; None when not loaded."),
    META_METHOD(header_footer, "Print header and footer texts (odd, even, first page) as a dict; None when not loaded."),
    META_METHOD(auto_filter, "The auto filter as `{ref, columns}` (column filters by 0-based column), or None when absent."),
    META_METHOD(data_validations, "Data validation rules as a list of dicts (type, operator, formulas, messages, sqref); None when\nnot loaded."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_sheet_getset[] = {
    {"code_name", get_code_name, nullptr, "The sheet's VBA code name, or None.", nullptr},
    {"tab_color", get_tab_color, nullptr, "The tab colour as ARGB hex text, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_reader_methods[] = {
    META_METHOD(workbook_props,
                "Workbook-level properties from the last load that requested `workbook_meta` / `\"all\"`."),
    {nullptr, nullptr, 0, nullptr},
};

#undef META_METHOD

}  // namespace

// The pane of a sheet view as a dict: split amounts, the first unfrozen cell, the active pane
// and the pane state by their file names.
py::Ref pane_to_dict(const meta::PaneMeta& pane) {
    return Dict()
        .set("x_split", opt(pane.x_split))
        .set("y_split", opt(pane.y_split))
        .set("top_left_cell", pane.top_left_cell
                                  ? py::str(structural::a1(pane.top_left_cell->first, pane.top_left_cell->second))
                                  : none())
        .set("active_pane", py::str(meta::to_string(pane.active_pane)))
        .set("state", py::str(meta::to_string(pane.state)))
        .done();
}

void take_workbook_props(PyTurboReader& r, TurboWorkbook& wb) { r.workbook_props = std::move(wb.workbook_props); }

MemberTables reader_meta_members() { return {g_reader_methods, nullptr}; }
MemberTables sheet_meta_members() { return {g_sheet_methods, g_sheet_getset}; }

}  // namespace tavro::turbo::python
