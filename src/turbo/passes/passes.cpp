#include "turbo/passes/passes.hpp"

#include <utility>

#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::passes {

using structural::RelKind;
using structural::RelMap;

// The first relationship of `kind` in the order its part lists them (what a reader of the file
// sees first), the same on every run.
const structural::RelInfo* first_rel_of_kind(const RelMap& rels, RelKind kind) {
    for (const auto& [id, rel] : rels)
        if (rel.kind == kind) return &rel;
    return nullptr;
}

bool has_rel_of_kind(const RelMap& rels, RelKind kind) { return first_rel_of_kind(rels, kind) != nullptr; }

TurboSheet empty_sheet(std::string name, uint8_t state, bool is_chartsheet, Features mask) {
    TurboSheet s;
    s.name = std::move(name);
    s.state = state;
    s.is_chartsheet = is_chartsheet;
    if (mask.any(Features::MERGES)) s.merges.emplace();
    if (mask.any(Features::TABLES)) s.tables.emplace();
    if (mask.any(Features::HYPERLINKS)) s.hyperlinks.emplace();
    if (mask.any(Features::COMMENTS)) {
        s.comments.emplace();
        s.threaded_comments.emplace();
    }
    if (mask.any(Features::SHEET_META)) {
        s.row_dimensions.emplace();
        s.column_dimensions.emplace();
    }
    if (mask.any(Features::VALIDATIONS)) s.data_validations.emplace();
    if (mask.any(Features::COND_FORMAT)) s.conditional_formatting.emplace();
    if (mask.any(Features::CHARTS)) s.charts.emplace();
    if (mask.any(Features::PIVOTS)) s.pivots.emplace();
    if (mask.any(Features::IMAGES)) s.images.emplace();
    return s;
}

// ---- workbook-level reads ----

Result<meta::WorkbookProps> read_workbook_props(Bytes pkg, const meta::WorkbookPrValues& pr) {
    meta::CoreProps core;
    TAVRO_ASSIGN_OR_RETURN(auto core_part, zipmin::read_entry(pkg, "docProps/core.xml"));
    if (core_part) core = meta::parse_core_props(*core_part);
    meta::AppProps app;
    TAVRO_ASSIGN_OR_RETURN(auto app_part, zipmin::read_entry(pkg, "docProps/app.xml"));
    if (app_part) app = meta::parse_app_props(*app_part);
    return meta::join_workbook_props(pr, std::move(core), std::move(app));
}

// ---- per-sheet passes ----

Result<RelMap> read_part_rels(Bytes pkg, std::string_view rels_folder, std::string_view file_name) {
    std::string name;
    name.reserve(rels_folder.size() + file_name.size() + 5);
    name.append(rels_folder).append(file_name).append(".rels");
    TAVRO_ASSIGN_OR_RETURN(auto part, zipmin::read_entry(pkg, name));
    if (!part) return RelMap{};
    return structural::parse_rels(*part);
}

std::string_view part_folder(std::string_view part_name) {
    const size_t slash = part_name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : part_name.substr(0, slash + 1);
}

std::string_view sheet_folder(const SheetInput& in) {
    return in.part_name.empty() ? std::string_view("xl/worksheets/") : part_folder(in.part_name);
}

Result<RelMap> read_rels_of_part(Bytes pkg, std::string_view part_name) {
    const std::string_view folder = part_folder(part_name);
    std::string rels_folder;
    rels_folder.reserve(folder.size() + 6);
    rels_folder.append(folder).append("_rels/");
    return read_part_rels(pkg, rels_folder, part_name.substr(folder.size()));
}

Result<void> run_sheet_passes(Features mask, SheetInput in, TurboSheet& sheet) {
    RelMap rels;
    constexpr uint32_t needs_rels =
        Features::TABLES | Features::HYPERLINKS | Features::COMMENTS | Features::CHARTS | Features::PIVOTS |
        Features::IMAGES;
    // The sheet's relationships sit beside the sheet part, in its folder's _rels/, and their
    // targets are relative to that folder (the packaging rule), wherever the part lives.
    const std::string_view folder = sheet_folder(in);
    if (mask.any(needs_rels)) {
        if (in.part_name.empty()) {
            TAVRO_ASSIGN_OR_RETURN(rels, read_part_rels(in.pkg, "xl/worksheets/_rels/", in.file_name));
        } else {
            TAVRO_ASSIGN_OR_RETURN(rels, read_rels_of_part(in.pkg, in.part_name));
        }
    }

    if (mask.any(Features::MERGES)) merges_pass(in, sheet);
    if (mask.any(Features::HYPERLINKS)) hyperlinks_pass(in, rels, sheet);
    if (mask.any(Features::TABLES)) TAVRO_RETURN_IF_ERROR(tables_pass(in, rels, sheet));
    if (mask.any(Features::COMMENTS)) TAVRO_RETURN_IF_ERROR(comments_pass(in, rels, sheet));
    if (mask.any(Features::CHARTS)) TAVRO_RETURN_IF_ERROR(charts_pass(in.pkg, folder, rels, in.index, sheet));
    if (mask.any(Features::IMAGES)) TAVRO_RETURN_IF_ERROR(images_pass(in.pkg, folder, rels, in.index, sheet));
    if (mask.any(Features::PIVOTS)) TAVRO_RETURN_IF_ERROR(pivots_pass(in, rels, sheet));
    if (mask.any(Features::SHEET_META)) sheet_meta_pass(in, sheet);
    if (mask.any(Features::PAGE_SETUP)) page_setup_pass(in, sheet);
    if (mask.any(Features::VALIDATIONS)) validations_pass(in, sheet);
    if (mask.any(Features::COND_FORMAT)) cond_format_pass(in, sheet);
    return {};
}

Result<void> chartsheet_pass(Bytes pkg, std::string_view part_name, uint32_t index, Features mask,
                             TurboSheet& sheet) {
    if (!mask.any(Features::CHARTS | Features::IMAGES)) return {};
    // Like a worksheet's, a chartsheet's relationships sit beside its part and resolve against
    // its own folder, wherever the package puts it.
    TAVRO_ASSIGN_OR_RETURN(RelMap rels, read_rels_of_part(pkg, part_name));
    const std::string_view base = part_folder(part_name);
    if (mask.any(Features::CHARTS)) TAVRO_RETURN_IF_ERROR(charts_pass(pkg, base, rels, index, sheet));
    if (mask.any(Features::IMAGES)) TAVRO_RETURN_IF_ERROR(images_pass(pkg, base, rels, index, sheet));
    return {};
}

}  // namespace tavro::turbo::passes
