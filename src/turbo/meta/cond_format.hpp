#pragma once
// The conditional formats of one worksheet, read from the bytes after its sheet data into a flat
// list of rules in document order (not sorted by priority), each carrying the sqref of the block
// that holds it. Rules in the worksheet's extension list (prefixed elements of later schema
// versions) are not read. Nothing fails: missing attributes take their defaults, and an element
// whose closing tag is missing runs to the end of its enclosing region.
#include <cstdint>
#include <span>
#include <vector>

#include "turbo/meta/records.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::meta {

std::vector<CfRuleRec> scan_conditional_formatting(std::span<const uint8_t> tail, const structural::Prefixes& prefixes = {});

// The cfvo threshold elements of a colour scale or data bar region, in document order.
std::vector<CfVo> parse_cfvos(std::span<const uint8_t> region, const structural::Prefixes& prefixes = {});

// The colour elements of a region, in document order.
std::vector<styles::Color> parse_cf_colors(std::span<const uint8_t> region, const structural::Prefixes& prefixes = {});

}  // namespace tavro::turbo::meta
