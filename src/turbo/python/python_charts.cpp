// _TurboSheet members for charts and pictures: the load's payloads as plain lists of dicts,
// built anew on every call so that callers may change them freely.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "py/values.hpp"
#include "turbo/driver/render.hpp"
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

// The dict forms of one chart and of one picture-anchor cell marker.
py::Ref chart_to_dict(const structural::ChartMeta& c);
py::Ref image_marker_to_dict(const structural::ImageMarker& m);

namespace {

using structural::ChartMeta;
using structural::ImageMarker;
using structural::ImageMeta;

using py::Dict;
using py::integer;
using py::list_of;
using py::opt;
using py::opt_list;

py::Ref cell_dict(std::pair<uint32_t, uint32_t> cell) {
    Dict d;
    d.set("col", integer(cell.first));
    d.set("row", integer(cell.second));
    return d.done();
}

py::Ref chart_anchor_dict(const structural::ChartAnchor& a) {
    Dict d;
    d.set("kind", py::str(driver::chart_anchor_kind_name(a.kind)));
    if (a.kind <= 1) d.set("from", cell_dict(a.from));
    if (a.kind == 0) d.set("to", cell_dict(a.to));
    return d.done();
}

py::Ref series_dict(const structural::SeriesMeta& s) {
    Dict d;
    d.set("title_ref", opt(s.title_ref));
    d.set("title_cache", opt_list(s.title_cache, py::str));
    d.set("categories_ref", opt(s.categories_ref));
    d.set("categories_cache", opt_list(s.categories_cache, py::str));
    d.set("values_ref", opt(s.values_ref));
    d.set("values_cache", opt_list(s.values_cache, py::real));
    return d.done();
}

py::Ref image_anchor_dict(const structural::ReadImageAnchor& anchor) {
    Dict d;
    if (const auto* a = std::get_if<structural::AbsoluteImageAnchor>(&anchor)) {
        d.set("kind", py::str("absolute"));
        d.set("x", integer(a->x));
        d.set("y", integer(a->y));
        d.set("cx", integer(a->cx));
        d.set("cy", integer(a->cy));
    } else if (const auto* a = std::get_if<structural::OneCellImageAnchor>(&anchor)) {
        d.set("kind", py::str("oneCell"));
        d.set("from", image_marker_to_dict(a->from));
        d.set("cx", integer(a->cx));
        d.set("cy", integer(a->cy));
    } else {
        const auto& t = std::get<structural::TwoCellImageAnchor>(anchor);
        d.set("kind", py::str("twoCell"));
        d.set("from", image_marker_to_dict(t.from));
        d.set("to", image_marker_to_dict(t.to));
        d.set("edit_as", opt(t.edit_as));
    }
    return d.done();
}

py::Ref image_to_dict(const ImageMeta& image) {
    Dict d;
    d.set("sheet", integer(image.sheet));
    d.set("part", py::str(image.part));
    static const std::vector<uint8_t> empty;
    const std::vector<uint8_t>& data = image.data ? *image.data : empty;
    d.set("data",
        py::check(py::Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                                           static_cast<Py_ssize_t>(data.size())))));
    d.set("anchor", image_anchor_dict(image.anchor));
    return d.done();
}

PyObject* charts(PyObject* self, PyObject*) {
    return py::guard([&] { return opt_list(sheet_state(self).sheet.charts, chart_to_dict).release(); });
}

PyObject* images(PyObject* self, PyObject*) {
    return py::guard([&] { return opt_list(sheet_state(self).sheet.images, image_to_dict).release(); });
}

PyMethodDef g_methods[] = {
    {"charts", py::cfunc(charts), METH_NOARGS,
     "charts($self)\n--\n\n"
     "Chart metadata on this sheet; None if charts not requested.\n\n"
     "One dict per chart: `sheet`, `part`, `chart_types` (one name per chart group:\n"
     "bar|line|pie|scatter|area|radar|bubble|doughnut, or the group's element name),\n"
     "`type` (the first of them, \"other\" when none), `title`, `x_axis_title`,\n"
     "`y_axis_title`, `anchor` (`kind` twoCell|oneCell|absolute with 0-based `from`/`to`\n"
     "cells) and `series` (`title_ref`, `title_cache`, `categories_ref`,\n"
     "`categories_cache`, `values_ref`, `values_cache`)."},
    {"images", py::cfunc(images), METH_NOARGS,
     "images($self)\n--\n\n"
     "Images on this sheet (bytes + anchor); None if images not requested.\n\n"
     "One dict per picture: `sheet`, `part` (the media part, whose extension tells the\n"
     "format), `data` (bytes) and `anchor` (`kind` twoCell|oneCell|absolute; cell markers\n"
     "hold 0-based `col`/`row` and EMU offsets `col_off`/`row_off`; extents and positions\n"
     "are EMU)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

py::Ref image_marker_to_dict(const ImageMarker& m) {
    Dict d;
    d.set("col", integer(m.col));
    d.set("col_off", integer(m.col_off));
    d.set("row", integer(m.row));
    d.set("row_off", integer(m.row_off));
    return d.done();
}

py::Ref chart_to_dict(const ChartMeta& c) {
    Dict d;
    d.set("sheet", integer(c.sheet));
    d.set("part", py::str(c.part));
    d.set("chart_types",
          list_of(c.chart_types, [](const structural::ChartType& t) { return py::str(structural::to_string(t)); }));
    d.set("type", py::str(c.chart_types.empty() ? std::string_view("other") : structural::to_string(c.chart_types[0])));
    d.set("title", opt(c.title));
    d.set("x_axis_title", opt(c.x_axis_title));
    d.set("y_axis_title", opt(c.y_axis_title));
    d.set("anchor", chart_anchor_dict(c.anchor));
    d.set("series", list_of(c.series, series_dict));
    return d.done();
}

MemberTables sheet_charts_members() { return {g_methods, nullptr}; }

}  // namespace tavro::turbo::python
