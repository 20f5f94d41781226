#include "turbo/meta/page.hpp"

#include "turbo/meta/attrs.hpp"
#include "turbo/structural/xml_tags.hpp"

namespace tavro::turbo::meta {

namespace {

using structural::Markup;

// The start tag of the trailer's first `local` element of the main namespace; nothing when
// there is none or its start tag never closes.
std::optional<Markup> first_start_tag(Bytes trailer, const structural::Prefixes& px, std::string_view local) {
    auto tag = structural::first_main(trailer, px, local);
    if (!tag || !tag->closed) return std::nullopt;
    return tag;
}

}  // namespace

std::optional<PageSetupMeta> scan_page_setup(Bytes trailer, const structural::Prefixes& px) {
    const auto tag = first_start_tag(trailer, px, "pageSetup");
    if (!tag) return std::nullopt;
    PageSetupMeta p;
    p.orientation = attr_owned(*tag, "orientation");
    p.paper_size = attr_u32(*tag, "paperSize");
    p.scale = attr_u32(*tag, "scale");
    p.fit_to_width = attr_u32(*tag, "fitToWidth");
    p.fit_to_height = attr_u32(*tag, "fitToHeight");
    p.first_page_number = attr_u32(*tag, "firstPageNumber");
    p.page_order = attr_owned(*tag, "pageOrder");
    p.black_and_white = attr_flag(*tag, "blackAndWhite");
    p.draft = attr_flag(*tag, "draft");
    return p;
}

std::optional<PageMarginsMeta> scan_page_margins(Bytes trailer, const structural::Prefixes& px) {
    const auto tag = first_start_tag(trailer, px, "pageMargins");
    if (!tag) return std::nullopt;
    PageMarginsMeta m;  // the defaults stand for whatever is missing or unreadable
    m.left = attr_f64(*tag, "left").value_or(m.left);
    m.right = attr_f64(*tag, "right").value_or(m.right);
    m.top = attr_f64(*tag, "top").value_or(m.top);
    m.bottom = attr_f64(*tag, "bottom").value_or(m.bottom);
    m.header = attr_f64(*tag, "header").value_or(m.header);
    m.footer = attr_f64(*tag, "footer").value_or(m.footer);
    return m;
}

std::optional<PrintOptionsMeta> scan_print_options(Bytes trailer, const structural::Prefixes& px) {
    const auto tag = first_start_tag(trailer, px, "printOptions");
    if (!tag) return std::nullopt;
    PrintOptionsMeta o;
    o.horizontal_centered = attr_flag(*tag, "horizontalCentered");
    o.vertical_centered = attr_flag(*tag, "verticalCentered");
    o.headings = attr_flag(*tag, "headings");
    o.grid_lines = attr_flag(*tag, "gridLines");
    o.grid_lines_set = attr_flag(*tag, "gridLinesSet");
    return o;
}

std::optional<HeaderFooterMeta> scan_header_footer(Bytes trailer, const structural::Prefixes& px) {
    const auto tag = first_start_tag(trailer, px, "headerFooter");
    if (!tag) return std::nullopt;
    HeaderFooterMeta h;
    h.different_odd_even = attr_flag(*tag, "differentOddEven");
    h.different_first = attr_flag(*tag, "differentFirst");
    h.scale_with_doc = attr_flag(*tag, "scaleWithDoc");
    h.align_with_margins = attr_flag(*tag, "alignWithMargins");
    if (tag->kind == structural::MarkupKind::Empty) return h;
    const Bytes body = structural::body_of(trailer, *tag).bytes;
    h.odd_header = structural::main_child_user_text(body, px, "oddHeader");
    h.odd_footer = structural::main_child_user_text(body, px, "oddFooter");
    h.even_header = structural::main_child_user_text(body, px, "evenHeader");
    h.even_footer = structural::main_child_user_text(body, px, "evenFooter");
    h.first_header = structural::main_child_user_text(body, px, "firstHeader");
    h.first_footer = structural::main_child_user_text(body, px, "firstFooter");
    return h;
}

}  // namespace tavro::turbo::meta
