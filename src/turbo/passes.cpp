#include "turbo/passes.hpp"

#include <utility>

#include "turbo/zipmin.hpp"

namespace tavro::turbo::passes {

// Result<void> has no value to hand on, so TAVRO_TRY does not fit it.
#define PASS_TRY(expr)                                                    \
    do {                                                                  \
        if (auto pass_r_ = (expr); !pass_r_) return std::unexpected(std::move(pass_r_).error()); \
    } while (0)

using structural::RelKind;
using structural::RelMap;

namespace {

// The relationship of `kind` with the smallest id. Relationship maps do not keep document order,
// so "the first" of several is made deterministic this way rather than left to hash order.
const structural::RelInfo* first_rel_of_kind(const RelMap& rels, RelKind kind) {
    const std::string* best_id = nullptr;
    const structural::RelInfo* best = nullptr;
    for (const auto& [id, rel] : rels) {
        if (rel.kind != kind) continue;
        if (best_id == nullptr || id < *best_id) {
            best_id = &id;
            best = &rel;
        }
    }
    return best;
}

bool has_rel_of_kind(const RelMap& rels, RelKind kind) { return first_rel_of_kind(rels, kind) != nullptr; }

}  // namespace

// ---- workbook-level reads ----

Result<std::optional<styles::StyleTable>> read_styles(Bytes /*pkg*/) {
    // The style-table reader is not built yet; until then no table is reported, rather than a
    // default one that would misstate the workbook's formats.
    return std::optional<styles::StyleTable>{};
}

Result<meta::WorkbookProps> read_workbook_props(Bytes pkg, const meta::WorkbookPrValues& pr) {
    meta::CoreProps core;
    auto core_part = TAVRO_TRY(zipmin::read_entry(pkg, "docProps/core.xml"));
    if (core_part) core = meta::parse_core_props(*core_part);
    meta::AppProps app;
    auto app_part = TAVRO_TRY(zipmin::read_entry(pkg, "docProps/app.xml"));
    if (app_part) app = meta::parse_app_props(*app_part);
    return meta::join_workbook_props(pr, std::move(core), std::move(app));
}

Result<std::vector<structural::Person>> read_persons(Bytes /*pkg*/, const RelMap& /*wb_rels*/) {
    // Pending the persons reader: the list is present (comments were requested) and empty.
    return std::vector<structural::Person>{};
}

Result<structural::VbaProject> read_vba_project(Bytes pkg, const RelMap& wb_rels) {
    structural::VbaProject vba;
    if (const auto* rel = first_rel_of_kind(wb_rels, RelKind::VbaProject)) {
        // Declared: present even when the package lacks the part.
        vba.present = true;
        vba.path = structural::resolve_zip_path("xl/", rel->target);
        auto data = TAVRO_TRY(zipmin::read_entry(pkg, *vba.path));
        if (data) vba.data = std::move(*data);
        return vba;
    }
    auto data = TAVRO_TRY(zipmin::read_entry(pkg, "xl/vbaProject.bin"));
    if (data) {
        vba.present = true;
        vba.path = "xl/vbaProject.bin";
        vba.data = std::move(*data);
    }
    return vba;
}

Result<PivotCaches> read_pivot_caches(Bytes /*pkg*/, Bytes /*workbook_part*/, const RelMap& /*wb_rels*/) {
    // Pending the pivot-cache readers: no caches are known, so pivot tables find none.
    return PivotCaches{};
}

// ---- per-sheet passes ----

Result<RelMap> read_part_rels(Bytes pkg, std::string_view rels_folder, std::string_view file_name) {
    std::string name;
    name.reserve(rels_folder.size() + file_name.size() + 5);
    name.append(rels_folder).append(file_name).append(".rels");
    auto part = TAVRO_TRY(zipmin::read_entry(pkg, name));
    if (!part) return RelMap{};
    return structural::parse_rels(*part);
}

void merges_pass(const SheetInput& /*in*/, TurboSheet& sheet) {
    // Pending the merged-range scanner of the tail.
    sheet.merges.emplace();
}

void hyperlinks_pass(const SheetInput& /*in*/, const RelMap& /*rels*/, TurboSheet& sheet) {
    // Pending the hyperlink scanner of the tail.
    sheet.hyperlinks.emplace();
}

Result<void> tables_pass(const SheetInput& /*in*/, const RelMap& /*rels*/, TurboSheet& sheet) {
    // Pending the table-part reader.
    sheet.tables.emplace();
    return {};
}

Result<void> comments_pass(const SheetInput& /*in*/, const RelMap& rels, TurboSheet& sheet) {
    // Pending the comment readers; whether legacy comments mirror threaded ones is known from
    // the relationships alone.
    structural::SheetComments comments;
    comments.legacy_is_mirror = has_rel_of_kind(rels, RelKind::ThreadedComment);
    sheet.comments = std::move(comments);
    sheet.threaded_comments.emplace();
    return {};
}

Result<void> charts_pass(Bytes /*pkg*/, std::string_view /*base*/, const RelMap& /*rels*/, uint32_t /*index*/,
                         TurboSheet& sheet) {
    // Pending the chart loader.
    sheet.charts.emplace();
    return {};
}

Result<void> images_pass(Bytes /*pkg*/, std::string_view /*base*/, const RelMap& /*rels*/, uint32_t /*index*/,
                         TurboSheet& sheet) {
    // Pending the picture loader.
    sheet.images.emplace();
    return {};
}

Result<void> pivots_pass(const SheetInput& /*in*/, const RelMap& /*rels*/, TurboSheet& sheet) {
    // Pending the pivot-table reader.
    sheet.pivots.emplace();
    return {};
}

void sheet_meta_pass(SheetInput& in, TurboSheet& sheet) {
    sheet.row_dimensions = std::move(in.row_dims);
    // Pending the sheet-header, auto-filter and protection readers: the column list is present
    // and empty; format, view, code name, tab colour, filter and protection stay absent rather
    // than reporting defaults that may contradict the sheet.
    sheet.column_dimensions.emplace();
}

void page_setup_pass(const SheetInput& /*in*/, TurboSheet& /*sheet*/) {
    // Pending the page-settings readers: the four records stay absent rather than reporting
    // default margins and settings that may contradict the sheet.
}

void validations_pass(const SheetInput& /*in*/, TurboSheet& sheet) {
    // Pending the data-validation reader.
    sheet.data_validations.emplace();
}

void cond_format_pass(const SheetInput& /*in*/, TurboSheet& sheet) {
    // Pending the conditional-format reader.
    sheet.conditional_formatting.emplace();
}

Result<void> run_sheet_passes(Features mask, SheetInput in, TurboSheet& sheet) {
    RelMap rels;
    constexpr uint32_t needs_rels =
        Features::TABLES | Features::HYPERLINKS | Features::COMMENTS | Features::CHARTS | Features::PIVOTS |
        Features::IMAGES;
    // The sheet's relationships always live in xl/worksheets/_rels/, whatever folder the sheet
    // part itself was found in.
    if (mask.any(needs_rels)) rels = TAVRO_TRY(read_part_rels(in.pkg, "xl/worksheets/_rels/", in.file_name));

    if (mask.any(Features::MERGES)) merges_pass(in, sheet);
    if (mask.any(Features::HYPERLINKS)) hyperlinks_pass(in, rels, sheet);
    if (mask.any(Features::TABLES)) PASS_TRY(tables_pass(in, rels, sheet));
    if (mask.any(Features::COMMENTS)) PASS_TRY(comments_pass(in, rels, sheet));
    if (mask.any(Features::CHARTS)) PASS_TRY(charts_pass(in.pkg, "xl/worksheets/", rels, in.index, sheet));
    if (mask.any(Features::IMAGES)) PASS_TRY(images_pass(in.pkg, "xl/worksheets/", rels, in.index, sheet));
    if (mask.any(Features::PIVOTS)) PASS_TRY(pivots_pass(in, rels, sheet));
    if (mask.any(Features::SHEET_META)) sheet_meta_pass(in, sheet);
    if (mask.any(Features::PAGE_SETUP)) page_setup_pass(in, sheet);
    if (mask.any(Features::VALIDATIONS)) validations_pass(in, sheet);
    if (mask.any(Features::COND_FORMAT)) cond_format_pass(in, sheet);
    return {};
}

Result<void> chartsheet_pass(Bytes pkg, std::string_view file_name, uint32_t index, Features mask,
                             TurboSheet& sheet) {
    if (!mask.any(Features::CHARTS | Features::IMAGES)) return {};
    RelMap rels = TAVRO_TRY(read_part_rels(pkg, "xl/chartsheets/_rels/", file_name));
    if (mask.any(Features::CHARTS)) PASS_TRY(charts_pass(pkg, "xl/chartsheets/", rels, index, sheet));
    if (mask.any(Features::IMAGES)) PASS_TRY(images_pass(pkg, "xl/chartsheets/", rels, index, sheet));
    return {};
}

}  // namespace tavro::turbo::passes
