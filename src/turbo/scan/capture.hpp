#pragma once
// The two optional captures of the region scan: row layout records and formulas.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "turbo/scan/region.hpp"
#include "turbo/scan/row_dim.hpp"

namespace tavro::turbo::scan {

// The record of one `row` start tag (the bytes between "<row" and its '>'), or nothing when the
// tag carries none of ht, hidden, outlineLevel, collapsed, s, customFormat, thickBot, thickTop,
// customHeight. `row` is the row's number as the scanner placed it (1-based sheet row); without
// it the tag's own `r` is read, else 1.
std::optional<RowDim> read_row_dim(std::span<const uint8_t> tag, std::optional<uint32_t> row);

// Records one formula into the region's formula lists: the attribute bytes of its `f` start tag
// (after the name) and its text, already read as XML text.
void record_formula(std::span<const uint8_t> attrs, std::string_view text, uint32_t row, uint32_t col,
                    Partial& out);

// Captures the `f` element a data cell's body begins with (plain spelling, the first "<f" tried)
// into the region's formula lists. The sheet scan finds `f` in the part's own spelling itself
// and calls record_formula.
void capture_formula(std::span<const uint8_t> body, uint32_t row, uint32_t col, Partial& out,
                     std::string& scratch);

}  // namespace tavro::turbo::scan
