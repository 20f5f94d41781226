#include "turbo/meta/sheet_header.hpp"

#include "text/utf.hpp"
#include "turbo/meta/attrs.hpp"
#include "turbo/structural/refs.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::meta {

using structural::find_attr;

size_t find_element(Bytes region, size_t from, std::string_view open) {
    for (size_t at = find_bytes(region, from, open); at != NPOS; at = find_bytes(region, at + 1, open)) {
        const size_t after = at + open.size();
        if (after < region.size() && xml_space(region[after])) return at;
    }
    return NPOS;
}

size_t find_first_element(Bytes region, std::string_view open) {
    const size_t at = find_bytes(region, 0, open);
    if (at == NPOS || !name_ends_at(region, at + open.size())) return NPOS;
    return at;
}

Bytes body_until(Bytes region, size_t from, std::string_view close) {
    if (from >= region.size()) return {};
    const size_t end = find_bytes(region, from, close);
    return region.subspan(from, (end == NPOS ? region.size() : end) - from);
}

namespace {

using structural::cut_start_tag;

// A (row, column) pair, 0-based, from an A1 attribute read leniently.
std::optional<std::pair<uint32_t, uint32_t>> cell_attr(Bytes tag, std::string_view name) {
    const auto raw = find_attr(tag, name);
    if (!raw) return std::nullopt;
    const structural::CellRange r = structural::parse_ref_range(as_text(*raw));
    return std::pair{r.first_row, r.first_col};
}

// The tab colour as text: the rgb value as written, else "theme:" or "indexed:" with the raw
// value; a colour given only as auto (or not at all) has no text.
std::optional<std::string> tab_color_text(Bytes tag) {
    if (auto rgb = find_attr(tag, "rgb")) return text::utf8_lossy(as_text(*rgb));
    if (auto theme = find_attr(tag, "theme")) return "theme:" + text::utf8_lossy(as_text(*theme));
    if (auto indexed = find_attr(tag, "indexed")) return "indexed:" + text::utf8_lossy(as_text(*indexed));
    return std::nullopt;
}

void read_sheet_properties(Bytes head, SheetHeader& out) {
    const size_t at = find_bytes(head, 0, "<sheetPr");
    if (at == NPOS) return;
    const auto start = cut_start_tag(head, at);
    out.code_name = attr_owned(start.tag, "codeName");
    if (!start.closed || start.self_closing) return;
    const Bytes body = body_until(head, start.end + 1, "</sheetPr>");
    if (size_t tc = find_bytes(body, 0, "<tabColor"); tc != NPOS) {
        out.tab_color = tab_color_text(cut_start_tag(body, tc).tag);
    }
    if (size_t ps = find_bytes(body, 0, "<pageSetUpPr"); ps != NPOS) {
        out.fit_to_page = attr_flag(cut_start_tag(body, ps).tag, "fitToPage");
    }
}

std::optional<SheetFormat> read_sheet_format(Bytes head) {
    const size_t at = find_bytes(head, 0, "<sheetFormatPr");
    if (at == NPOS) return std::nullopt;
    const Bytes tag = cut_start_tag(head, at).tag;
    SheetFormat f;
    f.base_col_width = attr_u32(tag, "baseColWidth");
    f.default_col_width = attr_f64(tag, "defaultColWidth");
    f.default_row_height = attr_f64(tag, "defaultRowHeight");
    f.custom_height = attr_flag(tag, "customHeight");
    f.zero_height = attr_flag(tag, "zeroHeight");
    f.outline_level_row = attr_u8(tag, "outlineLevelRow");
    f.outline_level_col = attr_u8(tag, "outlineLevelCol");
    return f;
}

std::vector<ColDim> read_columns(Bytes head) {
    std::vector<ColDim> out;
    const size_t at = find_first_element(head, "<cols");
    if (at == NPOS) return out;
    const Bytes region = body_until(head, at, "</cols>");
    for (size_t c = find_element(region, 0, "<col"); c != NPOS;) {
        const auto start = cut_start_tag(region, c);
        const uint32_t min = attr_u32(start.tag, "min").value_or(1);
        const uint32_t max = attr_u32(start.tag, "max").value_or(min);
        if (max >= min) {
            ColDim d;
            d.min = min;
            d.max = max;
            d.width = attr_f64(start.tag, "width");
            d.hidden = attr_flag(start.tag, "hidden").value_or(false);
            d.best_fit = attr_flag(start.tag, "bestFit").value_or(false);
            d.outline_level = attr_u8(start.tag, "outlineLevel").value_or(0);
            d.collapsed = attr_flag(start.tag, "collapsed").value_or(false);
            d.style = attr_u32(start.tag, "style");
            out.push_back(d);
        }
        if (!start.closed) break;
        c = find_element(region, start.end + 1, "<col");
    }
    return out;
}

PaneMeta read_pane(Bytes tag) {
    PaneMeta p;
    p.x_split = attr_f64(tag, "xSplit");
    p.y_split = attr_f64(tag, "ySplit");
    p.top_left_cell = cell_attr(tag, "topLeftCell");
    if (auto st = find_attr(tag, "state")) {
        const std::string_view s = as_text(*st);
        if (s == "frozenSplit") p.state = PaneState::FrozenSplit;
        else if (s == "frozen") p.state = PaneState::Frozen;
    }
    // An absent (or unknown) activePane is the attribute's schema default, topLeft: that is what
    // Excel and other readers take a pane without the attribute to mean.
    if (auto ap = find_attr(tag, "activePane")) {
        const std::string_view s = as_text(*ap);
        if (s == "bottomRight") p.active_pane = ActivePane::BottomRight;
        else if (s == "bottomLeft") p.active_pane = ActivePane::BottomLeft;
        else if (s == "topRight") p.active_pane = ActivePane::TopRight;
    }
    return p;
}

std::optional<SheetViewMeta> read_sheet_view(Bytes head) {
    const size_t at = find_element(head, 0, "<sheetView");
    if (at == NPOS) {
        // A sheetViews element without a readable view still says the sheet has the default one.
        if (find_bytes(head, 0, "<sheetViews") != NPOS) return SheetViewMeta{};
        return std::nullopt;
    }
    const auto start = cut_start_tag(head, at);
    const Bytes tag = start.tag;
    SheetViewMeta v;
    v.show_grid_lines = attr_flag(tag, "showGridLines");
    v.zoom_scale = attr_u32(tag, "zoomScale");
    v.tab_selected = attr_flag(tag, "tabSelected");
    v.top_left_cell = cell_attr(tag, "topLeftCell");
    v.workbook_view_id = attr_u32(tag, "workbookViewId").value_or(0);
    v.show_formulas = attr_flag(tag, "showFormulas");
    v.show_row_col_headers = attr_flag(tag, "showRowColHeaders");
    v.show_zeros = attr_flag(tag, "showZeros");
    v.right_to_left = attr_flag(tag, "rightToLeft");
    if (start.closed && !start.self_closing) {
        const Bytes body = body_until(head, start.end + 1, "</sheetView>");
        if (size_t p = find_element(body, 0, "<pane"); p != NPOS) v.pane = read_pane(cut_start_tag(body, p).tag);
    }
    return v;
}

}  // namespace

SheetHeader scan_sheet_properties(Bytes head) {
    SheetHeader out;
    read_sheet_properties(head, out);
    return out;
}

SheetHeader scan_sheet_header(Bytes head) {
    SheetHeader out;
    read_sheet_properties(head, out);
    out.format = read_sheet_format(head);
    out.columns = read_columns(head);
    out.view = read_sheet_view(head);
    return out;
}

}  // namespace tavro::turbo::meta
