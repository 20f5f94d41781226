#include "turbo/meta/sheet_header.hpp"

#include "text/utf.hpp"
#include "turbo/meta/attrs.hpp"
#include "turbo/structural/refs.hpp"
#include "turbo/structural/xml_tags.hpp"

namespace tavro::turbo::meta {

namespace {

using structural::body_of;
using structural::first_main;
using structural::has_attrs;
using structural::Markup;
using structural::Prefixes;
using structural::tag_attr;

// A (row, column) pair, 0-based, from an A1 attribute read leniently.
std::optional<std::pair<uint32_t, uint32_t>> cell_attr(const Markup& tag, std::string_view name) {
    const auto raw = tag_attr(tag, name);
    if (!raw) return std::nullopt;
    const structural::CellRange r = structural::parse_ref_range(as_text(*raw));
    return std::pair{r.first_row, r.first_col};
}

// The tab colour as text: the rgb value as written, else "theme:" or "indexed:" with the raw
// value; a colour given only as auto (or not at all) has no text.
std::optional<std::string> tab_color_text(const Markup& tag) {
    if (auto rgb = tag_attr(tag, "rgb")) return text::utf8_lossy(as_text(*rgb));
    if (auto theme = tag_attr(tag, "theme")) return "theme:" + text::utf8_lossy(as_text(*theme));
    if (auto indexed = tag_attr(tag, "indexed")) return "indexed:" + text::utf8_lossy(as_text(*indexed));
    return std::nullopt;
}

void read_sheet_properties(Bytes head, const Prefixes& px, SheetHeader& out) {
    const auto start = first_main(head, px, "sheetPr");
    if (!start) return;
    out.code_name = attr_owned(*start, "codeName");
    if (!start->closed) return;
    const Bytes body = body_of(head, *start).bytes;
    if (const auto tc = first_main(body, px, "tabColor")) out.tab_color = tab_color_text(*tc);
    if (const auto ps = first_main(body, px, "pageSetUpPr")) out.fit_to_page = attr_flag(*ps, "fitToPage");
}

std::optional<SheetFormat> read_sheet_format(Bytes head, const Prefixes& px) {
    const auto tag = first_main(head, px, "sheetFormatPr");
    if (!tag) return std::nullopt;
    SheetFormat f;
    f.base_col_width = attr_u32(*tag, "baseColWidth");
    f.default_col_width = attr_f64(*tag, "defaultColWidth");
    f.default_row_height = attr_f64(*tag, "defaultRowHeight");
    f.custom_height = attr_flag(*tag, "customHeight");
    f.zero_height = attr_flag(*tag, "zeroHeight");
    f.outline_level_row = attr_u8(*tag, "outlineLevelRow");
    f.outline_level_col = attr_u8(*tag, "outlineLevelCol");
    return f;
}

std::vector<ColDim> read_columns(Bytes head, const Prefixes& px) {
    std::vector<ColDim> out;
    const auto cols = first_main(head, px, "cols");
    if (!cols || !cols->closed) return out;
    // A bare <col/> says nothing about any column.
    structural::for_each_main(body_of(head, *cols).bytes, px, "col", [&](const Markup& tag) {
        if (!has_attrs(tag)) return;
        const uint32_t min = attr_u32(tag, "min").value_or(1);
        const uint32_t max = attr_u32(tag, "max").value_or(min);
        if (max < min) return;
        ColDim d;
        d.min = min;
        d.max = max;
        d.width = attr_f64(tag, "width");
        d.hidden = attr_flag(tag, "hidden").value_or(false);
        d.best_fit = attr_flag(tag, "bestFit").value_or(false);
        d.outline_level = attr_u8(tag, "outlineLevel").value_or(0);
        d.collapsed = attr_flag(tag, "collapsed").value_or(false);
        d.style = attr_u32(tag, "style");
        out.push_back(d);
    });
    return out;
}

PaneMeta read_pane(const Markup& tag) {
    PaneMeta p;
    p.x_split = attr_f64(tag, "xSplit");
    p.y_split = attr_f64(tag, "ySplit");
    p.top_left_cell = cell_attr(tag, "topLeftCell");
    if (auto st = tag_attr(tag, "state")) {
        const std::string_view s = as_text(*st);
        if (s == "frozenSplit") p.state = PaneState::FrozenSplit;
        else if (s == "frozen") p.state = PaneState::Frozen;
    }
    // An absent (or unknown) activePane is the attribute's schema default, topLeft: that is what
    // Excel and other readers take a pane without the attribute to mean.
    if (auto ap = tag_attr(tag, "activePane")) {
        const std::string_view s = as_text(*ap);
        if (s == "bottomRight") p.active_pane = ActivePane::BottomRight;
        else if (s == "bottomLeft") p.active_pane = ActivePane::BottomLeft;
        else if (s == "topRight") p.active_pane = ActivePane::TopRight;
    }
    return p;
}

// The first sheet view that carries attributes (a view always names its workbook view), with
// the first pane of its content that does.
std::optional<SheetViewMeta> read_sheet_view(Bytes head, const Prefixes& px) {
    std::optional<Markup> view;
    size_t pos = 0;
    while (pos < head.size()) {
        auto tag = structural::find_element(head, pos, px, structural::Ns::Main, "sheetView");
        if (!tag) break;
        if (has_attrs(*tag)) {
            view = std::move(tag);
            break;
        }
        if (!tag->closed) break;
        pos = tag->end;
    }
    if (!view) {
        // A sheetViews element without a readable view still says the sheet has the default one.
        if (first_main(head, px, "sheetViews")) return SheetViewMeta{};
        return std::nullopt;
    }
    SheetViewMeta v;
    v.show_grid_lines = attr_flag(*view, "showGridLines");
    v.zoom_scale = attr_u32(*view, "zoomScale");
    v.tab_selected = attr_flag(*view, "tabSelected");
    v.top_left_cell = cell_attr(*view, "topLeftCell");
    v.workbook_view_id = attr_u32(*view, "workbookViewId").value_or(0);
    v.show_formulas = attr_flag(*view, "showFormulas");
    v.show_row_col_headers = attr_flag(*view, "showRowColHeaders");
    v.show_zeros = attr_flag(*view, "showZeros");
    v.right_to_left = attr_flag(*view, "rightToLeft");
    if (view->closed) {
        const Bytes body = body_of(head, *view).bytes;
        structural::for_each_main(body, px, "pane", [&](const Markup& tag) {
            if (!v.pane && has_attrs(tag)) v.pane = read_pane(tag);
        });
    }
    return v;
}

}  // namespace

SheetHeader scan_sheet_properties(Bytes head) {
    SheetHeader out;
    read_sheet_properties(head, Prefixes::from_root(head), out);
    return out;
}

SheetHeader scan_sheet_header(Bytes head) {
    const Prefixes px = Prefixes::from_root(head);
    SheetHeader out;
    read_sheet_properties(head, px, out);
    out.format = read_sheet_format(head, px);
    out.columns = read_columns(head, px);
    out.view = read_sheet_view(head, px);
    return out;
}

}  // namespace tavro::turbo::meta
