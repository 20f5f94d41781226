#include "turbo/meta/page.hpp"

#include "turbo/meta/attrs.hpp"
#include "turbo/meta/sheet_header.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::meta {

namespace {

// The start tag of the trailer's first `open` element; nothing when the first occurrence is
// another element's name or its start tag never closes.
std::optional<structural::TagSpan> first_start_tag(Bytes trailer, std::string_view open) {
    const size_t at = find_first_element(trailer, open);
    if (at == NPOS) return std::nullopt;
    auto start = structural::cut_start_tag(trailer, at);
    if (!start.closed) return std::nullopt;
    return start;
}

}  // namespace

std::optional<PageSetupMeta> scan_page_setup(Bytes trailer) {
    const auto start = first_start_tag(trailer, "<pageSetup");
    if (!start) return std::nullopt;
    const Bytes tag = start->tag;
    PageSetupMeta p;
    p.orientation = attr_owned(tag, "orientation");
    p.paper_size = attr_u32(tag, "paperSize");
    p.scale = attr_u32(tag, "scale");
    p.fit_to_width = attr_u32(tag, "fitToWidth");
    p.fit_to_height = attr_u32(tag, "fitToHeight");
    p.first_page_number = attr_u32(tag, "firstPageNumber");
    p.page_order = attr_owned(tag, "pageOrder");
    p.black_and_white = attr_flag(tag, "blackAndWhite");
    p.draft = attr_flag(tag, "draft");
    return p;
}

std::optional<PageMarginsMeta> scan_page_margins(Bytes trailer) {
    const auto start = first_start_tag(trailer, "<pageMargins");
    if (!start) return std::nullopt;
    const Bytes tag = start->tag;
    PageMarginsMeta m;  // the defaults stand for whatever is missing or unreadable
    m.left = attr_f64(tag, "left").value_or(m.left);
    m.right = attr_f64(tag, "right").value_or(m.right);
    m.top = attr_f64(tag, "top").value_or(m.top);
    m.bottom = attr_f64(tag, "bottom").value_or(m.bottom);
    m.header = attr_f64(tag, "header").value_or(m.header);
    m.footer = attr_f64(tag, "footer").value_or(m.footer);
    return m;
}

std::optional<PrintOptionsMeta> scan_print_options(Bytes trailer) {
    const auto start = first_start_tag(trailer, "<printOptions");
    if (!start) return std::nullopt;
    const Bytes tag = start->tag;
    PrintOptionsMeta o;
    o.horizontal_centered = attr_flag(tag, "horizontalCentered");
    o.vertical_centered = attr_flag(tag, "verticalCentered");
    o.headings = attr_flag(tag, "headings");
    o.grid_lines = attr_flag(tag, "gridLines");
    o.grid_lines_set = attr_flag(tag, "gridLinesSet");
    return o;
}

std::optional<HeaderFooterMeta> scan_header_footer(Bytes trailer) {
    const auto start = first_start_tag(trailer, "<headerFooter");
    if (!start) return std::nullopt;
    const Bytes tag = start->tag;
    HeaderFooterMeta h;
    h.different_odd_even = attr_flag(tag, "differentOddEven");
    h.different_first = attr_flag(tag, "differentFirst");
    h.scale_with_doc = attr_flag(tag, "scaleWithDoc");
    h.align_with_margins = attr_flag(tag, "alignWithMargins");
    if (start->self_closing) return h;
    const Bytes body = body_until(trailer, start->end + 1, "</headerFooter>");
    h.odd_header = text_child(body, "oddHeader");
    h.odd_footer = text_child(body, "oddFooter");
    h.even_header = text_child(body, "evenHeader");
    h.even_footer = text_child(body, "evenFooter");
    h.first_header = text_child(body, "firstHeader");
    h.first_footer = text_child(body, "firstFooter");
    return h;
}

}  // namespace tavro::turbo::meta
