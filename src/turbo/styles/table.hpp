#pragma once
// The style table reader: the styles part of a package read into a StyleTable (custom number
// formats, fonts, fills, borders, named styles, cell formats and differential formats, plus every
// cell format's number-format code and date flag).
//
// Each section is located by one search over the whole part, so sections may stand in any order;
// a missing, self-closing or unclosed section reads as empty and the lists that must not be empty
// get one default entry. Nothing fails: a package without a styles part passes empty bytes and
// gets the default table.
#include <cstdint>
#include <span>

#include "turbo/styles/records.hpp"

namespace tavro::turbo::styles {

StyleTable parse_style_table(std::span<const uint8_t> part);

}  // namespace tavro::turbo::styles
