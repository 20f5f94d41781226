// Feature passes for sheet metadata: sheet header and layout, page settings, auto filter,
// protection and data validations.
#include <utility>

#include "turbo/meta/filters.hpp"
#include "turbo/meta/page.hpp"
#include "turbo/meta/protection.hpp"
#include "turbo/meta/sheet_header.hpp"
#include "turbo/passes/passes.hpp"
#include "turbo/structural/xml.hpp"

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

Trailer split_trailer(Bytes tail) {
    const size_t at = meta::find_first_element(tail, "<customSheetViews");
    if (at == NPOS) return {tail, {}};
    const auto start = structural::cut_start_tag(tail, at);
    if (!start.closed || start.self_closing) return {tail.first(at), tail.subspan(start.closed ? start.end + 1 : tail.size())};
    const size_t close = find_bytes(tail, start.end + 1, "</customSheetViews>");
    const size_t resume = close == NPOS ? tail.size() : close + sizeof("</customSheetViews>") - 1;
    return {tail.first(at), tail.subspan(resume)};
}

// The first side of the trailer on which `scan` finds its element.
template <class Scan>
auto scan_trailer(const Trailer& t, Scan scan) {
    auto found = scan(t.before);
    if (!found && !t.after.empty()) found = scan(t.after);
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

    const Trailer t = split_trailer(in.tail);
    sheet.auto_filter = scan_trailer(t, meta::scan_auto_filter);
    // A sheet without sheetProtection is unprotected: the record with every default.
    sheet.protection = scan_trailer(t, meta::scan_protection).value_or(meta::SheetProtectionMeta{});
}

void page_setup_pass(const SheetInput& in, TurboSheet& sheet) {
    const Trailer t = split_trailer(in.tail);
    meta::PageSetupMeta setup = scan_trailer(t, meta::scan_page_setup).value_or(meta::PageSetupMeta{});
    if (!setup.fit_to_page) setup.fit_to_page = meta::scan_sheet_properties(in.head).fit_to_page;
    sheet.page_setup = std::move(setup);
    sheet.page_margins = scan_trailer(t, meta::scan_page_margins).value_or(meta::PageMarginsMeta{});
    sheet.print_options = scan_trailer(t, meta::scan_print_options).value_or(meta::PrintOptionsMeta{});
    sheet.header_footer = scan_trailer(t, meta::scan_header_footer).value_or(meta::HeaderFooterMeta{});
}

void validations_pass(const SheetInput& in, TurboSheet& sheet) {
    const Trailer t = split_trailer(in.tail);
    std::vector<meta::DataValidationRec> found = meta::scan_data_validations(t.before);
    if (found.empty() && !t.after.empty()) found = meta::scan_data_validations(t.after);
    sheet.data_validations = std::move(found);
}

}  // namespace tavro::turbo::passes
