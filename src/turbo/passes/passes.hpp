#pragma once
// The feature reads of one load: what runs beyond the value scan, at which point of the load,
// under which mask bits. The driver (mod.cpp) calls the workbook-level reads while it parses the
// shared parts and run_sheet_passes after the scan; each feature has one function here, so a
// reader slots in without touching the driver.
//
// A feature that is not requested costs nothing: its parts are not looked up. A missing optional
// part (styles, properties, persons, VBA project, sheet relationships, …) is never an error; a
// part that exists but cannot be read or inflated ends the load.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"
#include "turbo/passes/sheet.hpp"

namespace tavro::turbo::passes {

using error::Result;

// The first relationship of `kind` in the order the part lists them (the same on every run); null if none.
const structural::RelInfo* first_rel_of_kind(const structural::RelMap& rels, structural::RelKind kind);
bool has_rel_of_kind(const structural::RelMap& rels, structural::RelKind kind);

// ---- workbook-level reads (in load order) ----

// The style table, for "styles" and "cond_format".
Result<std::optional<styles::StyleTable>> read_styles(Bytes pkg);

// docProps/core.xml and docProps/app.xml (fixed names) joined with the workbook part's settings.
Result<meta::WorkbookProps> read_workbook_props(Bytes pkg, const meta::WorkbookPrValues& pr);

// The persons of threaded comments: the first Person relationship of the workbook.
Result<std::vector<structural::Person>> read_persons(Bytes pkg, const structural::RelMap& wb_rels);

// The VBA project: the first VbaProject relationship, else the conventional xl/vbaProject.bin.
Result<structural::VbaProject> read_vba_project(Bytes pkg, const structural::RelMap& wb_rels);

// The workbook's pivot caches, by cache id.
struct PivotCaches {
    std::map<uint32_t, std::string> parts;
    std::map<uint32_t, structural::PivotCacheMeta> defs;
};
Result<PivotCaches> read_pivot_caches(Bytes pkg, Bytes workbook_part, const structural::RelMap& wb_rels);

// ---- per-sheet passes ----

// What the sheet passes read from: the package, the sheet part cut around its sheet data, and
// the workbook-level results they depend on.
struct SheetInput {
    Bytes pkg;
    Bytes head;                  // the sheet part before "<sheetData"
    Bytes tail;                  // the sheet part from the end of the sheet data on
    std::string_view file_name;  // last segment of the sheet's part name
    // The sheet's package entry name. Its relationships and every relationship target are taken
    // relative to its folder; empty means the conventional "xl/worksheets/".
    std::string_view part_name;
    uint32_t index = 0;          // the sheet's workbook position
    const std::vector<structural::Person>* persons = nullptr;
    const PivotCaches* pivot_caches = nullptr;
    std::vector<scan::RowDim> row_dims;  // the scan's row records (sheet_meta)
};

// The folder of a part name with its trailing slash ("xl/worksheets/sheet1.xml" gives
// "xl/worksheets/"; a part at the package root gives the empty text).
std::string_view part_folder(std::string_view part_name);

// The folder the sheet passes resolve against: the sheet part's own folder.
std::string_view sheet_folder(const SheetInput& in);

// The relationships part of a part, "{folder}_rels/{file name}.rels" (the packaging rule);
// an absent part is the empty map.
Result<structural::RelMap> read_rels_of_part(Bytes pkg, std::string_view part_name);

// The relationships part of `file_name` in the folder `rels_folder` (e.g.
// "xl/worksheets/_rels/"); an absent part is the empty map.
Result<structural::RelMap> read_part_rels(Bytes pkg, std::string_view rels_folder, std::string_view file_name);

// Each pass fills its own fields of `sheet`; the driver calls them only under their bits.
void merges_pass(const SheetInput& in, TurboSheet& sheet);
void hyperlinks_pass(const SheetInput& in, const structural::RelMap& rels, TurboSheet& sheet);
Result<void> tables_pass(const SheetInput& in, const structural::RelMap& rels, TurboSheet& sheet);
Result<void> comments_pass(const SheetInput& in, const structural::RelMap& rels, TurboSheet& sheet);
Result<void> charts_pass(Bytes pkg, std::string_view base, const structural::RelMap& rels, uint32_t index,
                         TurboSheet& sheet);
Result<void> images_pass(Bytes pkg, std::string_view base, const structural::RelMap& rels, uint32_t index,
                         TurboSheet& sheet);
Result<void> pivots_pass(const SheetInput& in, const structural::RelMap& rels, TurboSheet& sheet);
void sheet_meta_pass(SheetInput& in, TurboSheet& sheet);
void page_setup_pass(const SheetInput& in, TurboSheet& sheet);
void validations_pass(const SheetInput& in, TurboSheet& sheet);
void cond_format_pass(const SheetInput& in, TurboSheet& sheet);

// All sheet passes of a scanned worksheet, in load order, each only under its mask bits.
Result<void> run_sheet_passes(Features mask, SheetInput in, TurboSheet& sheet);

// A chartsheet's charts and pictures, through its own relationships part.
Result<void> chartsheet_pass(Bytes pkg, std::string_view part_name, uint32_t index, Features mask,
                             TurboSheet& sheet);

}  // namespace tavro::turbo::passes
