#pragma once
// Differences between two workbook packages, BEFORE `a` and AFTER `b`: which parts (ZIP entries)
// were added, removed or changed, judged by the CRC-32 each central-directory record already
// holds (nothing is inflated), and which cells changed, compared as a user sees them: strings by
// their text (shared or inline, rich runs joined, entities decoded), numbers by value, rows and
// cells without `r` numbered as the format numbers them, shared formulas expanded, and cells that
// hold neither a value nor a formula (style only) counted as empty. Sheets are paired by the name
// their workbook gives them, so renumbered or renamed parts and reordered tabs pair up correctly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"

namespace tavro::turbo::features::diff {

enum class ChangeKind : uint8_t { Added, Removed, ValueChanged, FormulaChanged, TypeChanged };

// "added", "removed", "value_changed", "formula_changed", "type_changed".
std::string_view to_string(ChangeKind kind);

struct PartChange {
    std::string name;  // as the central directory spells it
    ChangeKind kind = ChangeKind::Added;
    bool operator==(const PartChange&) const = default;
};

struct CellChange {
    std::string sheet;  // the sheet's name (b's name for a sheet only b has)
    std::string cell;   // A1, e.g. "B3"
    ChangeKind kind = ChangeKind::Added;
    // The a / b side's text: for formula_changed the formulas (no leading '='), for
    // type_changed the cell types ("n", "s", "b", "e", "d"; every kind of text is "s"),
    // otherwise the values as shown (a formula without a cached value shows as "=" and its text).
    std::optional<std::string> before, after;
    bool operator==(const CellChange&) const = default;
};

struct WorkbookDiff {
    bool identical = true;
    std::vector<PartChange> parts;
    std::vector<CellChange> cells;
};

// Sorted by name (bytewise). A name listed twice counts once, by its last record. Fails when a
// package's end record cannot be read, or with "corrupt central directory in a: {}" / "... in
// b: {}" naming the first damaged record (a is checked completely before b is listed).
error::Result<std::vector<PartChange>> diff_parts(Bytes a, Bytes b);

// The part diff, then the cells of every pair of worksheets whose parts (or whose shared
// strings) changed: sheets in a's tab order, then the sheets only b has in b's order; rows and
// cells in sheet order. Inflates only the worksheets it compares, the two workbook parts and
// their relationships, and the shared strings when a compared sheet needs them.
error::Result<WorkbookDiff> diff_workbooks(Bytes a, Bytes b);

// The same over two files, each read whole (b is not read when a cannot be).
error::Result<std::vector<PartChange>> diff_part_files(const std::string& a_path, const std::string& b_path);
error::Result<WorkbookDiff> diff_workbook_files(const std::string& a_path, const std::string& b_path);

}  // namespace tavro::turbo::features::diff
