// One package part through the feature readers: the first input byte picks the reader group,
// the rest is the part. None of them fails, so the only findings are the sanitizers' and
// hangs; the few checks below hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "turbo/meta/cond_format.hpp"
#include "turbo/meta/filters.hpp"
#include "turbo/meta/page.hpp"
#include "turbo/meta/props.hpp"
#include "turbo/meta/protection.hpp"
#include "turbo/meta/sheet_header.hpp"
#include "turbo/structural/charts.hpp"
#include "turbo/structural/comments.hpp"
#include "turbo/structural/drawings.hpp"
#include "turbo/structural/pivots.hpp"
#include "turbo/structural/tables.hpp"
#include "turbo/structural/workbook.hpp"
#include "turbo/styles/table.hpp"

using namespace tavro::turbo;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void styles_group(std::span<const uint8_t> b) {
    const auto t = styles::parse_style_table(b);
    check(!t.fonts.empty() && !t.fills.empty() && !t.borders.empty());
    check(t.is_date.size() == t.cell_xfs.size() && t.num_fmt_codes.size() == t.cell_xfs.size());
    for (uint32_t i : {0u, 1u, 2u, 7u, 164u, 0xFFFFFFFFu}) (void)t.resolve(i);
    for (uint32_t i = 0; i < t.cell_xfs.size() && i < 64; ++i) (void)t.resolve(i);
}

void sheet_meta_group(std::span<const uint8_t> b) {
    (void)meta::scan_sheet_header(b);
    (void)meta::scan_sheet_properties(b);
    (void)meta::scan_page_setup(b);
    (void)meta::scan_page_margins(b);
    (void)meta::scan_print_options(b);
    (void)meta::scan_header_footer(b);
    (void)meta::scan_protection(b);
    (void)meta::scan_auto_filter(b);
    (void)meta::scan_data_validations(b);
}

void cond_format_group(std::span<const uint8_t> b) {
    (void)meta::scan_conditional_formatting(b);
    (void)meta::parse_cfvos(b);
    (void)meta::parse_cf_colors(b);
}

void sheet_structure_group(std::span<const uint8_t> b) {
    const auto rels = structural::parse_rels(b);
    (void)structural::scan_table_part_rids(b);
    (void)structural::parse_table(b);
    (void)structural::scan_merges(b);
    (void)structural::scan_hyperlinks(b, rels);
}

void comments_group(std::span<const uint8_t> b) {
    (void)structural::parse_comments(b);
    auto threaded = structural::parse_threaded_comments(b);
    const auto persons = structural::parse_persons(b);
    structural::resolve_threaded_person_names(threaded, persons);
}

void pivots_group(std::span<const uint8_t> b) {
    auto cache = structural::parse_pivot_cache(b, "xl/pivotCache/pivotCacheDefinition1.xml");
    (void)structural::parse_pivot_table(b, 0, std::move(cache));
    (void)structural::parse_workbook_pivot_caches(b, structural::parse_rels(b));
    (void)peek_pivot_cache_id(b);
}

void drawings_group(std::span<const uint8_t> b) {
    (void)structural::parse_drawing_chart_anchors(b);
    (void)structural::parse_drawing_image_anchors(b);
    std::vector<uint8_t> scratch;
    (void)structural::parse_anchor_cell(b, scratch);
    (void)structural::parse_image_marker(b, scratch);
}

void chart_group(std::span<const uint8_t> b) {
    (void)structural::parse_chart(b, 0, "xl/charts/chart1.xml", structural::ChartAnchor{});
    std::vector<uint8_t> scratch;
    (void)structural::parse_ref_and_str_cache(b, scratch);
    (void)structural::parse_ref_and_num_cache(b, scratch);
}

void workbook_group(std::span<const uint8_t> b) {
    (void)structural::parse_workbook(b);
    (void)structural::parse_rels(b);
    const auto pr = meta::parse_workbook_pr(b);
    (void)meta::join_workbook_props(pr, meta::parse_core_props(b), meta::parse_app_props(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> b(data + 1, size - 1);
    switch (data[0] % 8) {
        case 0: styles_group(b); break;
        case 1: sheet_meta_group(b); break;
        case 2: cond_format_group(b); break;
        case 3: sheet_structure_group(b); break;
        case 4: comments_group(b); break;
        case 5: pivots_group(b); break;
        case 6: drawings_group(b); break;
        default: chart_group(b); workbook_group(b); break;
    }
    return 0;
}
