#include "turbo/write/charts/chart_part.hpp"

#include <array>
#include <cassert>
#include <initializer_list>
#include <string>

#include "log/log.hpp"
#include "text/ascii.hpp"
#include "turbo/write/charts/refs.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::write::charts {

namespace {

constexpr std::string_view LOG_TARGET = "tavro::turbo::write::charts";
constexpr std::string_view NS_DRAWING_MAIN = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view NS_CHART = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr size_t PART_CAPACITY = 4096;

// The axis ids every chart uses: category (or first value) axis, value axis, series axis, and the
// second value axis of scatter and bubble charts.
constexpr std::string_view AX_CAT = "10";
constexpr std::string_view AX_VAL = "100";
constexpr std::string_view AX_SER = "1000";
constexpr std::string_view AX_VAL2 = "20";

enum class Family : uint8_t { Bar, Line, Area, Pie, Scatter, Bubble, Radar, Stock, Surface };

struct KindInfo {
    std::string_view name;     // the kind's own word, for log records
    std::string_view element;  // the plot element
    Family family;
    bool three_d;       // view3D; and a series axis unless a pie
    bool bar_dir_bar;   // bar family: horizontal bars
    bool has_marker;    // the series carry a marker element
    bool has_smooth;    // the series carry a smooth element
};

// Indexed by the kind's stored number.
constexpr std::array<KindInfo, 17> KINDS = {{
    {"bar", "barChart", Family::Bar, false, true, false, false},
    {"bar3d", "bar3DChart", Family::Bar, true, true, false, false},
    {"column", "barChart", Family::Bar, false, false, false, false},
    {"column3d", "bar3DChart", Family::Bar, true, false, false, false},
    {"line", "lineChart", Family::Line, false, false, true, true},
    {"line3d", "line3DChart", Family::Line, true, false, true, true},
    {"area", "areaChart", Family::Area, false, false, false, false},
    {"area3d", "area3DChart", Family::Area, true, false, false, false},
    {"pie", "pieChart", Family::Pie, false, false, false, false},
    {"pie3d", "pie3DChart", Family::Pie, true, false, false, false},
    {"doughnut", "doughnutChart", Family::Pie, false, false, false, false},
    {"scatter", "scatterChart", Family::Scatter, false, false, true, true},
    {"bubble", "bubbleChart", Family::Bubble, false, false, false, false},
    {"radar", "radarChart", Family::Radar, false, false, true, false},
    {"stock", "stockChart", Family::Stock, false, false, false, false},
    {"surface", "surfaceChart", Family::Surface, false, false, false, false},
    {"surface3d", "surface3DChart", Family::Surface, true, false, false, false},
}};

const KindInfo& info(ChartType kind) {
    assert(static_cast<size_t>(kind) < KINDS.size());  // kinds come from parse_chart_type
    return KINDS[static_cast<size_t>(kind)];
}

bool xy_kind(ChartType kind) { return info(kind).family == Family::Scatter || info(kind).family == Family::Bubble; }

// Whether the plot area carries the series axis (1000): the 3-D kinds but the pie, and surface.
bool has_ser_axis(ChartType kind) {
    return (info(kind).three_d && info(kind).family != Family::Pie) || kind == ChartType::Surface;
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// ---- small element writers, one per element ----

void write_val_element(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += " val=\"";
    out += value;
    out += "\"/>";
}

void write_u32_val(std::string& out, std::string_view name, uint32_t value) {
    out += '<';
    out += name;
    xml::write_u32_attr(out, "val", value);
    out += "/>";
}

void write_text_val(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    xml::write_attr(out, "val", value);
    out += "/>";
}

void write_title(std::string& out, std::string_view title) {
    out += "<title><tx><rich><a:bodyPr/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>";
    xml::write_escaped(out, title, false);
    out += "</a:t></a:r></a:p></rich></tx></title>";
}

void write_view3d(std::string& out) {
    out += "<view3D><rotX val=\"15\"/><rotY val=\"20\"/><rAngAx val=\"0\"/><perspective val=\"30\"/></view3D>";
}

std::string_view grouping_word(ChartType kind, Grouping g) {
    switch (g) {
        case Grouping::Stacked: return "stacked";
        case Grouping::PercentStacked: return "percentStacked";
        case Grouping::Clustered:
        case Grouping::Standard: break;
    }
    return info(kind).family == Family::Bar ? "clustered" : "standard";
}

void write_leading(std::string& out, const Chart& chart) {
    const KindInfo& k = info(chart.kind);
    switch (k.family) {
        case Family::Bar:
            write_val_element(out, "barDir", k.bar_dir_bar ? "bar" : "col");
            write_val_element(out, "grouping", grouping_word(chart.kind, chart.grouping));
            break;
        case Family::Line:
        case Family::Area: write_val_element(out, "grouping", grouping_word(chart.kind, chart.grouping)); break;
        case Family::Pie: write_val_element(out, "varyColors", "1"); break;
        case Family::Surface: write_val_element(out, "wireframe", "0"); break;
        case Family::Radar: write_val_element(out, "radarStyle", "standard"); break;
        // The chart schema requires the scatter style first; lineMarker is the plain x-y plot.
        case Family::Scatter: write_val_element(out, "scatterStyle", "lineMarker"); break;
        case Family::Bubble:
        case Family::Stock: break;
    }
}

void write_formula_ref(std::string& out, std::string_view wrapper, std::string_view ref_kind, std::string_view ref) {
    out += '<';
    out += wrapper;
    out += "><";
    out += ref_kind;
    out += "><f>";
    xml::write_escaped_plain(out, quote_ref(ref));
    out += "</f></";
    out += ref_kind;
    out += "></";
    out += wrapper;
    out += '>';
}

void write_series_name(std::string& out, const Series& s) {
    if (present(s.title_ref)) {
        write_formula_ref(out, "tx", "strRef", *s.title_ref);
    } else if (s.title_literal) {
        out += "<tx><v>";
        xml::write_escaped(out, *s.title_literal, false);
        out += "</v></tx>";
    }
}

void write_solid_line(std::string& out) { out += "<a:ln><a:prstDash val=\"solid\"/></a:ln>"; }

void write_series_sppr(std::string& out, const Series& s) {
    out += "<spPr>";
    if (s.colour) {
        out += "<a:solidFill><a:srgbClr";
        xml::write_attr(out, "val", *s.colour);
        out += "/></a:solidFill>";
    }
    write_solid_line(out);
    out += "</spPr>";
}

void write_marker(std::string& out, const Series& s) {
    out += "<marker>";
    write_text_val(out, "symbol", s.marker_symbol ? std::string_view(*s.marker_symbol) : "none");
    if (s.marker_size) write_u32_val(out, "size", *s.marker_size);
    out += "<spPr>";
    write_solid_line(out);
    out += "</spPr></marker>";
}

void write_series_data(std::string& out, ChartType kind, const Series& s) {
    auto num = [&](std::string_view element, const std::optional<std::string>& ref) {
        if (present(ref)) write_formula_ref(out, element, "numRef", *ref);
    };
    if (xy_kind(kind)) {
        num("xVal", s.x_values_ref);
        num("yVal", s.y_values_ref);
        if (kind == ChartType::Bubble) num("bubbleSize", s.bubble_sizes_ref);
    } else {
        num("cat", s.categories_ref);
        num("val", s.values_ref);
    }
}

void write_ser(std::string& out, ChartType kind, const Series& s, uint32_t index) {
    out += "<ser>";
    write_u32_val(out, "idx", index);
    write_u32_val(out, "order", index);
    write_series_name(out, s);
    write_series_sppr(out, s);
    if (info(kind).has_marker) write_marker(out, s);
    write_series_data(out, kind, s);
    if (info(kind).has_smooth) write_val_element(out, "smooth", s.smooth ? "1" : "0");
    out += "</ser>";
}

void write_ax_ids(std::string& out, std::initializer_list<std::string_view> ids) {
    for (const auto id : ids) write_val_element(out, "axId", id);
}

void write_trailing(std::string& out, const Chart& chart) {
    switch (chart.kind) {
        case ChartType::Bar:
        case ChartType::Column:
            write_val_element(out, "gapWidth", "150");
            if (chart.grouping == Grouping::Stacked || chart.grouping == Grouping::PercentStacked)
                write_val_element(out, "overlap", "100");
            write_ax_ids(out, {AX_CAT, AX_VAL});
            break;
        case ChartType::Bar3d:
        case ChartType::Column3d:
            write_val_element(out, "gapWidth", "150");
            write_val_element(out, "gapDepth", "150");
            write_ax_ids(out, {AX_CAT, AX_VAL, AX_SER});
            break;
        case ChartType::Line:
        case ChartType::Area:
        case ChartType::Radar: write_ax_ids(out, {AX_CAT, AX_VAL}); break;
        // area3d lists its series axis like the other 3-D kinds: the plot area carries one.
        case ChartType::Line3d:
        case ChartType::Area3d:
        case ChartType::Surface:
        case ChartType::Surface3d: write_ax_ids(out, {AX_CAT, AX_VAL, AX_SER}); break;
        case ChartType::Pie: write_val_element(out, "firstSliceAng", "0"); break;
        case ChartType::Pie3d: break;
        case ChartType::Doughnut:
            write_val_element(out, "firstSliceAng", "0");
            write_val_element(out, "holeSize", "50");
            break;
        case ChartType::Scatter:
        case ChartType::Bubble: write_ax_ids(out, {AX_CAT, AX_VAL2}); break;
        case ChartType::Stock:
            out += "<hiLowLines/>";
            write_ax_ids(out, {AX_CAT, AX_VAL});
            break;
    }
}

// One axis element: its id, the scaling, what stands between (position, gridlines, tick marks),
// the axis it crosses, and what follows.
void write_axis(std::string& out, std::string_view element, std::string_view id, std::string_view middle,
                std::string_view cross, std::string_view tail) {
    out += '<';
    out += element;
    out += '>';
    write_val_element(out, "axId", id);
    out += "<scaling><orientation val=\"minMax\"/></scaling>";
    out += middle;
    write_val_element(out, "crossAx", cross);
    out += tail;
    out += "</";
    out += element;
    out += '>';
}

constexpr std::string_view VAL_AX_MIDDLE =
    "<axPos val=\"l\"/><majorGridlines/><majorTickMark val=\"none\"/><minorTickMark val=\"none\"/>";
constexpr std::string_view CAT_AX_MIDDLE = "<axPos val=\"l\"/><majorTickMark val=\"none\"/><minorTickMark val=\"none\"/>";

void write_axes(std::string& out, ChartType kind) {
    const Family f = info(kind).family;
    if (f == Family::Pie) return;
    if (f == Family::Scatter || f == Family::Bubble) {
        write_axis(out, "valAx", AX_CAT, VAL_AX_MIDDLE, AX_VAL2, "");
        write_axis(out, "valAx", AX_VAL2, VAL_AX_MIDDLE, AX_CAT, "");
        return;
    }
    write_axis(out, "catAx", AX_CAT, CAT_AX_MIDDLE, AX_VAL, "<lblOffset val=\"100\"/>");
    write_axis(out, "valAx", AX_VAL, VAL_AX_MIDDLE, AX_CAT, "");
    if (has_ser_axis(kind)) write_axis(out, "serAx", AX_SER, "<axPos val=\"b\"/>", AX_CAT, "");
}

// The kind element with the series that have data, each left-out series logged.
std::string kind_element(const Chart& chart) {
    const KindInfo& k = info(chart.kind);
    std::string el;
    el += '<';
    el += k.element;
    el += '>';
    write_leading(el, chart);
    uint32_t written = 0;
    for (size_t i = 0; i < chart.series.size(); ++i) {
        if (!series_has_data(chart.kind, chart.series[i])) {
            log::warn(LOG_TARGET, std::string(k.name) + " chart: series " + std::to_string(i) +
                                      " has no data reference and is left out");
            continue;
        }
        write_ser(el, chart.kind, chart.series[i], written++);
    }
    write_trailing(el, chart);
    el += "</";
    el += k.element;
    el += '>';
    return el;
}

void write_legend(std::string& out, const std::optional<std::string>& position) {
    out += "<legend>";
    write_text_val(out, "legendPos", position ? std::string_view(*position) : "r");
    out += "</legend>";
}

}  // namespace

namespace {
struct ChartTypeName {
    std::string_view text;
    ChartType kind;
};
constexpr ChartTypeName CHART_TYPE_NAMES[] = {
    {"bar", ChartType::Bar},           {"bar3d", ChartType::Bar3d},         {"bar_3d", ChartType::Bar3d},
    {"col", ChartType::Column},        {"column", ChartType::Column},       {"col3d", ChartType::Column3d},
    {"col_3d", ChartType::Column3d},   {"column3d", ChartType::Column3d},   {"line", ChartType::Line},
    {"line3d", ChartType::Line3d},     {"line_3d", ChartType::Line3d},      {"area", ChartType::Area},
    {"area3d", ChartType::Area3d},     {"area_3d", ChartType::Area3d},      {"pie", ChartType::Pie},
    {"pie3d", ChartType::Pie3d},       {"pie_3d", ChartType::Pie3d},        {"donut", ChartType::Doughnut},
    {"doughnut", ChartType::Doughnut}, {"scatter", ChartType::Scatter},     {"bubble", ChartType::Bubble},
    {"radar", ChartType::Radar},       {"stock", ChartType::Stock},         {"surface", ChartType::Surface},
    {"surface3d", ChartType::Surface3d}, {"surface_3d", ChartType::Surface3d},
};
}  // namespace

std::optional<ChartType> parse_chart_type(std::string_view name) {
    const std::string lower = text::ascii_lowered(name);
    for (const auto& n : CHART_TYPE_NAMES)
        if (n.text == lower) return n.kind;
    return std::nullopt;
}

std::string chart_type_names() {
    std::string out;
    for (const auto& n : CHART_TYPE_NAMES) {
        if (!out.empty()) out += ", ";
        out += n.text;
    }
    return out;
}

std::optional<Grouping> parse_grouping(std::string_view name) {
    const std::string lower = text::ascii_lowered(name);
    if (lower == "cluster" || lower == "clustered") return Grouping::Clustered;
    if (lower == "standard") return Grouping::Standard;
    if (lower == "stacked") return Grouping::Stacked;
    if (lower == "percent" || lower == "percentstacked" || lower == "percent_stacked") return Grouping::PercentStacked;
    return std::nullopt;
}

bool series_has_data(ChartType kind, const Series& s) {
    switch (kind) {
        case ChartType::Scatter: return present(s.y_values_ref);
        case ChartType::Bubble: return present(s.y_values_ref) && present(s.bubble_sizes_ref);
        default: return present(s.values_ref);
    }
}

bool chart_is_written(const Chart& chart) {
    for (const auto& s : chart.series)
        if (series_has_data(chart.kind, s)) return true;
    return false;
}

std::optional<std::string> write_chart_space(const Chart& chart) {
    const std::string kind = kind_element(chart);
    if (!chart_is_written(chart)) {
        log::warn(LOG_TARGET, std::string(info(chart.kind).name) + " chart has no series with data and is left out");
        return std::nullopt;
    }
    std::string out;
    out.reserve(PART_CAPACITY);
    out += "<chartSpace xmlns:a=\"";
    out += NS_DRAWING_MAIN;
    out += "\" xmlns=\"";
    out += NS_CHART;
    out += "\">";
    // The style precedes the chart element in the chart schema's order.
    if (chart.style) write_u32_val(out, "style", *chart.style);
    out += "<chart>";
    if (chart.title) write_title(out, *chart.title);
    if (info(chart.kind).three_d) write_view3d(out);
    out += "<plotArea>";
    out += kind;
    write_axes(out, chart.kind);
    out += "</plotArea>";
    write_legend(out, chart.legend_position);
    out += "<plotVisOnly val=\"1\"/><dispBlanksAs val=\"gap\"/></chart></chartSpace>";
    return out;
}

}  // namespace tavro::turbo::write::charts
