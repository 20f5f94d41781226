#pragma once
// The texts a binary formula decompiler builds from its tokens (legacy xls and xlsb alike), over
// grid's cells (grid::a1 prints one with its `$` markers): areas with whole rows and columns, the "Sheet!" prefix of a
// 3-D reference, number and string constants. Both formats render through these, so a workbook
// saved in either shows the same formula text.
#include <cstdint>
#include <string>
#include <string_view>

#include "grid/cell.hpp"

namespace tavro::sheetreader::core {

// What marks an area as whole columns or whole rows in a format: the last row and column its
// grid has, and whether the spanning coordinate must also be absolute (xlsb stores A:C with
// absolute rows; legacy files leave the flags as they come).
struct AreaRule {
    uint32_t max_row = 0;
    uint32_t max_col = 0;
    bool whole_needs_absolute = false;
};

// "A1:C4", or "$A:$C" when the area spans every row, "2:5" when it spans every column.
std::string token_area(const grid::Cell& first, const grid::Cell& last, const AreaRule& rule);

// The "Sheet!" prefix of a 3-D reference. `book` is the "[n]" of an external workbook or empty.
// One sheet is quoted when its name needs it, the book going inside the quotes ('[1]My
// Sheet'!, [1]Data!); a span of sheets is always quoted ('First:Last'!).
std::string sheet_prefix(std::string_view book, std::string_view first, std::string_view last);

// A number constant: the shortest text that reads back as the same double, no ".0" on whole
// numbers (1.5, 3, 1e16).
std::string token_number(double v);

// A string constant in double quotes, an inner double quote doubled.
std::string token_string(std::string_view s);

}  // namespace tavro::sheetreader::core
