#pragma once
// OpenDocument spreadsheets (.ods): a ZIP package whose content.xml holds every table (sheet) in
// order, its rows and cells, and the named ranges and expressions; styles.xml and content.xml's
// automatic styles say which tables are hidden.
//
// Repeats (number-rows-repeated, number-columns-repeated) are capped at the grid. A repeat of
// empty cells or rows only moves the position, so the trailing run of empties every producer
// writes costs nothing; a repeat of valued cells is materialised, within a budget of copies, past
// which the sheet read fails instead of exhausting memory.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grid/cell.hpp"
#include "sheetreader/core/book.hpp"

namespace tavro::sheetreader::ods {

inline constexpr uint32_t GRID_ROWS = grid::MAX_ROWS;
inline constexpr uint32_t GRID_COLS = grid::MAX_COLS;
// Cells produced by repeating a valued cell or row, beyond the copy written in the file.
inline constexpr uint64_t MAX_REPEATED_CELLS = uint64_t{1} << 23;

// Opens an ods package held in memory.
core::Result<std::unique_ptr<core::Book>> open(std::shared_ptr<const std::vector<uint8_t>> bytes);

// The same from the two parts alone (styles may be empty): for tests and for callers that hold
// the parts already.
core::Result<std::unique_ptr<core::Book>> open_parts(std::vector<uint8_t> content, std::vector<uint8_t> styles);

// A cell-range address as the file writes it ("$Second.$B$2:.$B$6", several separated by
// spaces) in the form the user types ("Second!$B$2:$B$6", several separated by commas).
std::string range_address_to_formula(std::string_view address);
// A named expression's formula ("of:=[$Second.$B$2]*2", "of:=SUM([.A1];2)") in the form the user
// types ("Second!$B$2*2", "SUM(A1,2)"): the namespace prefix and '=' dropped, bracketed
// references converted, ';' argument separators made ','; text in quotes is left as it is.
std::string expression_to_formula(std::string_view expression);

}  // namespace tavro::sheetreader::ods
