// Feature passes for sheet metadata: sheet header and layout, page settings, auto filter,
// protection and data validations.
#include <utility>

#include "turbo/meta/filters.hpp"
#include "turbo/meta/page.hpp"
#include "turbo/meta/protection.hpp"
#include "turbo/meta/sheet_header.hpp"
#include "turbo/passes/passes.hpp"
#include "turbo/structural/xml_tags.hpp"

namespace tavro::turbo::passes {

namespace {

// The sheet trailer without its customSheetViews element. Each custom view carries its own
// autoFilter, pageMargins, printOptions, pageSetup and headerFooter; the sheet's own elements
// stand before (autoFilter, sheetProtection) or after (print settings, validations) that block
// in the worksheet's fixed element order. Searching the two sides separately keeps a saved
// custom view from being reported as the sheet's own settings.
struct Trailer {
    Bytes before;
    Bytes after;  // empty when the sheet has no custom views
};

Trailer split_trailer(Bytes tail, const structural::Prefixes& px) {
    const auto views = structural::first_main(tail, px, "customSheetViews");
    if (!views) return {tail, {}};
    const size_t at = views->begin;
    if (!views->closed) return {tail.first(at), {}};
    return {tail.first(at), tail.subspan(structural::body_of(tail, *views).end)};
}

// The first side of the trailer on which `scan` finds its element.
template <class Scan>
auto scan_trailer(const Trailer& t, const structural::Prefixes& px, Scan scan) {
    auto found = scan(t.before, px);
    if (!found && !t.after.empty()) found = scan(t.after, px);
    return found;
}

// A sheet without sheetFormatPr lays out with these defaults.
meta::SheetFormat default_sheet_format() {
    meta::SheetFormat f;
    f.base_col_width = 8;
    f.default_row_height = 15.0;
    return f;
}

}  // namespace

void sheet_meta_pass(SheetInput& in, TurboSheet& sheet) {
    sheet.row_dimensions = std::move(in.row_dims);
    meta::SheetHeader header = meta::scan_sheet_header(in.head);
    sheet.column_dimensions = std::move(header.columns);
    sheet.sheet_format = header.format ? *header.format : default_sheet_format();
    sheet.sheet_view = header.view ? std::move(*header.view) : meta::SheetViewMeta{};
    sheet.code_name = std::move(header.code_name);
    sheet.tab_color = std::move(header.tab_color);

    const structural::Prefixes px = structural::Prefixes::from_root(in.head);
    const Trailer t = split_trailer(in.tail, px);
    sheet.auto_filter = scan_trailer(t, px, [](Bytes b, const auto& p) { return meta::scan_auto_filter(b, p); });
    // A sheet without sheetProtection is unprotected: the record with every default.
    sheet.protection = scan_trailer(t, px, [](Bytes b, const auto& p) { return meta::scan_protection(b, p); })
                           .value_or(meta::SheetProtectionMeta{});
}

void page_setup_pass(const SheetInput& in, TurboSheet& sheet) {
    const structural::Prefixes px = structural::Prefixes::from_root(in.head);
    const Trailer t = split_trailer(in.tail, px);
    meta::PageSetupMeta setup =
        scan_trailer(t, px, [](Bytes b, const auto& p) { return meta::scan_page_setup(b, p); }).value_or(meta::PageSetupMeta{});
    if (!setup.fit_to_page) setup.fit_to_page = meta::scan_sheet_properties(in.head).fit_to_page;
    sheet.page_setup = std::move(setup);
    sheet.page_margins = scan_trailer(t, px, [](Bytes b, const auto& p) { return meta::scan_page_margins(b, p); })
                             .value_or(meta::PageMarginsMeta{});
    sheet.print_options = scan_trailer(t, px, [](Bytes b, const auto& p) { return meta::scan_print_options(b, p); })
                              .value_or(meta::PrintOptionsMeta{});
    sheet.header_footer = scan_trailer(t, px, [](Bytes b, const auto& p) { return meta::scan_header_footer(b, p); })
                              .value_or(meta::HeaderFooterMeta{});
}

void validations_pass(const SheetInput& in, TurboSheet& sheet) {
    const structural::Prefixes px = structural::Prefixes::from_root(in.head);
    const Trailer t = split_trailer(in.tail, px);
    std::vector<meta::DataValidationRec> found = meta::scan_data_validations(t.before, px);
    if (found.empty() && !t.after.empty()) found = meta::scan_data_validations(t.after, px);
    sheet.data_validations = std::move(found);
}

}  // namespace tavro::turbo::passes
