#pragma once
// The two optional captures of the region scan: row layout records and formulas.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "turbo/scan/region.hpp"
#include "turbo/scan/row_dim.hpp"

namespace tavro::turbo::scan {

// The record of one `row` start tag (the bytes between "<row" and its '>'), or nothing when the
// tag carries none of ht, hidden, outlineLevel, collapsed, s, customFormat, thickBot, thickTop,
// customHeight. `row` is the row's number as the scanner placed it (1-based sheet row); without
// it the tag's own `r` is read, else 1.
std::optional<RowDim> read_row_dim(std::span<const uint8_t> tag, std::optional<uint32_t> row);

// Captures the first `f` element of a data cell's body into the region's formula lists.
void capture_formula(std::span<const uint8_t> body, uint32_t row, uint32_t col, Partial& out,
                     std::string& scratch);

}  // namespace tavro::turbo::scan
