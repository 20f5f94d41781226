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

// The first relationship of `kind` in the order its part lists them (what a reader of the file
// sees first), the same on every run.
const structural::RelInfo* first_rel_of_kind(const RelMap& rels, RelKind kind) {
    for (const auto& [id, rel] : rels)
        if (rel.kind == kind) return &rel;
    return nullptr;
}

bool has_rel_of_kind(const RelMap& rels, RelKind kind) { return first_rel_of_kind(rels, kind) != nullptr; }

// ---- workbook-level reads ----

Result<meta::WorkbookProps> read_workbook_props(Bytes pkg, const meta::WorkbookPrValues& pr) {
    meta::CoreProps core;
    auto core_part = TAVRO_TRY(zipmin::read_entry(pkg, "docProps/core.xml"));
    if (core_part) core = meta::parse_core_props(*core_part);
    meta::AppProps app;
    auto app_part = TAVRO_TRY(zipmin::read_entry(pkg, "docProps/app.xml"));
    if (app_part) app = meta::parse_app_props(*app_part);
    return meta::join_workbook_props(pr, std::move(core), std::move(app));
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
            rels = TAVRO_TRY(read_part_rels(in.pkg, "xl/worksheets/_rels/", in.file_name));
        } else {
            rels = TAVRO_TRY(read_rels_of_part(in.pkg, in.part_name));
        }
    }

    if (mask.any(Features::MERGES)) merges_pass(in, sheet);
    if (mask.any(Features::HYPERLINKS)) hyperlinks_pass(in, rels, sheet);
    if (mask.any(Features::TABLES)) PASS_TRY(tables_pass(in, rels, sheet));
    if (mask.any(Features::COMMENTS)) PASS_TRY(comments_pass(in, rels, sheet));
    if (mask.any(Features::CHARTS)) PASS_TRY(charts_pass(in.pkg, folder, rels, in.index, sheet));
    if (mask.any(Features::IMAGES)) PASS_TRY(images_pass(in.pkg, folder, rels, in.index, sheet));
    if (mask.any(Features::PIVOTS)) PASS_TRY(pivots_pass(in, rels, sheet));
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
    RelMap rels = TAVRO_TRY(read_rels_of_part(pkg, part_name));
    const std::string_view base = part_folder(part_name);
    if (mask.any(Features::CHARTS)) PASS_TRY(charts_pass(pkg, base, rels, index, sheet));
    if (mask.any(Features::IMAGES)) PASS_TRY(images_pass(pkg, base, rels, index, sheet));
    return {};
}

}  // namespace tavro::turbo::passes
