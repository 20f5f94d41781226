// Feature passes for the structural side parts: persons, VBA project, pivot caches, merges,
// hyperlinks, tables, comments, charts, pictures and pivot tables.
#include "turbo/passes.hpp"

#include <utility>

#include "turbo/zipmin.hpp"

namespace tavro::turbo::passes {

using structural::RelKind;
using structural::RelMap;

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

Result<void> pivots_pass(const SheetInput& /*in*/, const RelMap& /*rels*/, TurboSheet& sheet) {
    // Pending the pivot-table reader.
    sheet.pivots.emplace();
    return {};
}

}  // namespace tavro::turbo::passes
