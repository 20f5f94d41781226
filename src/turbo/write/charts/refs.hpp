#pragma once
// Reference texts as charts and drawings hold them. Users give chart references the way they type
// them in a formula bar ("My Sheet!$B$2:$B$9", "$B$3"); the parts must carry the form that the
// spreadsheet application parses, with a sheet name quoted wherever it would not read as one
// token, and a drawing anchor needs the zero-based grid position of a cell text.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::turbo::write::charts {

// The reference with its sheet part quoted when the name needs it ('My Sheet'!$B$2:$B$9, an
// apostrophe in the name doubled). An already quoted sheet, a reference without a sheet, one into
// another workbook ([1]Sheet1!A1) and text whose sheet part holds characters no sheet name can
// hold are returned as given. A parenthesised list of areas, "(S 1!A1,S 1!A3)", has each area
// quoted on its own.
std::string quote_ref(std::string_view ref);

// A cell of the grid, zero-based.
struct GridCell {
    uint32_t row = 0;
    uint32_t col = 0;
    bool operator==(const GridCell&) const = default;
};

// The zero-based position of an anchor's cell text: a sheet prefix (quoted or not) and `$`
// markers are dropped, and of a range only its first cell is read. What names no column or row
// (no letters, "A0", "12") is placed at column or row 0 instead of wrapping below it.
GridCell anchor_cell(std::string_view text);

}  // namespace tavro::turbo::write::charts
