#pragma once
// The chart parts of a package and the loading of a sheet's charts and pictures.
//
// parse_chart reads one DrawingML chart part (root `chartSpace`) into a ChartMeta: the kinds of
// the plot area's chart groups, the chart and axis titles, and every series with the references
// of its name, categories and values and the values the part caches for them. Elements are
// matched by namespace and local name in any spelling (DrawingNames); like every structural
// reader it never fails: what is missing or malformed only leaves a field absent or a list
// shorter.
//
// load_sheet_charts and load_sheet_images follow a sheet's drawing relationships to its drawing
// parts, read their anchors and resolve them through each drawing's own relationships to chart
// parts (parsed) or picture parts (kept as bytes). Only a part that exists but cannot be read
// is an error; a missing part or a dangling reference just leaves the item out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "turbo/error/error.hpp"
#include "turbo/structural/records.hpp"
#include "turbo/structural/workbook.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::structural {

// One chart part. `part_name` and `anchor` are the caller's (where the part was found and where
// the drawing places it); `sheet` is the 0-based index of the sheet showing it.
ChartMeta parse_chart(Bytes part, uint32_t sheet, std::string part_name, ChartAnchor anchor);

// The reference formula (the first `f` text; empty counts as absent) and the cache of one
// `strRef` or `numRef` element.
std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>> parse_ref_and_str_cache(
    Bytes str_ref, std::vector<uint8_t>& scratch);
std::pair<std::optional<std::string>, std::optional<std::vector<double>>> parse_ref_and_num_cache(
    Bytes num_ref, std::vector<uint8_t>& scratch);

// The first `strCache` / `numCache` of a region as its points' values in ascending `idx` order
// (equal indices keep document order; missing indices leave no gap). A cache without any kept
// point is absent, never an empty list. A string point without a value reads as the empty text;
// a numeric point without a value, or whose value is not a plain decimal number, is dropped.
std::optional<std::vector<std::string>> parse_str_cache(Bytes region, std::vector<uint8_t>& scratch);
std::optional<std::vector<double>> parse_num_cache(Bytes region, std::vector<uint8_t>& scratch);

}  // namespace tavro::turbo::structural

namespace tavro::turbo {

// The charts of one sheet, drawing by drawing in the order the sheet's relationships list them,
// anchor by anchor in each drawing's document order. `base` is the folder of the sheet's part,
// against which its relationship targets resolve; a drawing's relationships are read from the
// "_rels" folder beside it and its targets resolve against its own folder.
error::Result<std::vector<structural::ChartMeta>> load_sheet_charts(Bytes pkg, std::string_view base,
                                                                    const structural::RelMap& rels, uint32_t sheet);

// The embedded pictures of one sheet, in the same order; a picture part of zero bytes is left out.
error::Result<std::vector<structural::ImageMeta>> load_sheet_images(Bytes pkg, std::string_view base,
                                                                    const structural::RelMap& rels, uint32_t sheet);

// The `cacheId` a pivot table part refers to: the attribute of its first pivotTableDefinition
// element (in any spelling, as parse_pivot_table finds it), read as a decimal 32-bit number (optional leading '+');
// absent otherwise.
std::optional<uint32_t> peek_pivot_cache_id(Bytes part);

}  // namespace tavro::turbo
