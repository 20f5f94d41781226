#pragma once
// Small text helpers the writers of structure elements, side parts, charts and drawings share:
// attribute escaping into a new text, sheet-qualified references (split, quote) and making a
// reference absolute for defined names such as the print area.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::turbo::write::structural {

// `text` escaped for an attribute value, as a new text: `"`, `&`, `<`, `>` as entities, the
// apostrophe as it is; TAB, LF and CR as character references (a raw one would read back as a
// space) and the characters XML cannot hold as `_xHHHH_`, so the part stays well formed.
std::string escape_attr(std::string_view text);

// A reference split at its sheet qualifier: "'My Sheet'!$A$1" gives the sheet "My Sheet" (quotes
// removed, doubled apostrophes undone) and the reference "$A$1"; "Data!B2" gives "Data" and
// "B2"; text without a qualifier gives no sheet and the whole text. A quoted name without its
// closing quote and "!" is not a qualifier.
struct SheetRef {
    std::optional<std::string> sheet;
    std::string_view ref;
};
SheetRef split_sheet_ref(std::string_view text);

// "$"letters"$"row of a cell: every "$" is dropped, the rest read by charts::coord_to_tuple and
// rebuilt, so $B$7 and B7 give $B$7 (B3x gives $B$1; text without letters gives "$" + "$" +
// row). A sheet qualifier is kept, quoted when the name needs it.
std::string abs_cell(std::string_view text);

// The reference made absolute. A sheet qualifier is kept (quoted when the name needs it) and the
// rest is handled alone: returned unchanged when it holds a "$" anywhere; otherwise a range has
// each side of its first ":" made absolute by abs_cell, except that whole columns (A:C) give
// $A:$C and whole rows (1:3) give $1:$3; a single cell goes through abs_cell.
std::string abs_range(std::string_view text);

}  // namespace tavro::turbo::write::structural
