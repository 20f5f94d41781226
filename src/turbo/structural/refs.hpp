#pragma once
// A1 text to coordinates, in two flavours.
//
// The lenient reader serves the package readers (merges, tables, comments, filters, views):
// a file's `ref` attribute is trusted to be roughly right and must never stop a load, so it
// always yields a range and reads what it cannot understand as 0.
//
// The strict reader serves text that a user typed (cell keys, range moves): there a typo must
// be reported, so it yields nothing unless the text is a well-formed cell or range on the grid.
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "turbo/structural/a1.hpp"

namespace tavro::turbo::structural {

// Lenient: grid::parse_range_lenient ("B3" -> (2, 1, 2, 1), "A1:C10" -> (0, 0, 9, 2)); text
// that is not UTF-8 reads as empty.
structural::CellRange parse_ref_range(std::string_view text) noexcept;

// Strict single cell (grid::parse_cell): returns (row, column), one-based.
std::optional<std::pair<uint32_t, uint32_t>> parse_ref_component(std::string_view text) noexcept;

// Strict cell or range (grid::parse_range): (first row, first column, last row, last column),
// one-based and ordered so that first <= last on each axis.
std::optional<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> parse_ref_range_strict(
    std::string_view text) noexcept;

}  // namespace tavro::turbo::structural
