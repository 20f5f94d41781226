#pragma once
// Slicers and timelines of a package, read from their own parts without modelling them: which
// slicers and timelines exist, which caches they use, which pivot tables a slicer cache serves,
// and which worksheets place slicers (by relationship id). Only the parts that exist are
// inflated; worksheets only when their relationships declare a slicer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"

namespace tavro::turbo::features::slicers {

struct SlicerRef {
    std::string name;
    std::string cache;
    std::optional<std::string> caption;
    std::optional<uint32_t> column_count;
    bool operator==(const SlicerRef&) const = default;
};

struct TimelineRef {
    std::string name;
    std::string cache;
    std::optional<std::string> caption;
    bool operator==(const TimelineRef&) const = default;
};

struct SlicerCache {
    std::string name;
    std::optional<std::string> source_name;
    std::vector<std::string> pivot_tables;  // names, document order
    bool operator==(const SlicerCache&) const = default;
};

// A worksheet's placement of a slicer: the sheet by its name and the relationship id that the
// worksheet's slicer list gives.
struct SheetSlicerRef {
    std::string sheet;
    std::string r_id;
    bool operator==(const SheetSlicerRef&) const = default;
};

struct SlicerInventory {
    std::vector<SlicerRef> slicers;
    std::vector<TimelineRef> timelines;
    std::vector<SlicerCache> slicer_caches;
    std::vector<std::string> timeline_cache_names;
    std::vector<SheetSlicerRef> sheet_slicer_refs;  // workbook sheet order, document order within
    bool operator==(const SlicerInventory&) const = default;
};

// Entry names under xl/slicers/, xl/slicerCaches/, xl/timelines/ and xl/timelineCaches/, in
// archive order. Nothing is inflated; records the listing cannot read are left out.
error::Result<std::vector<std::string>> slicer_part_names(Bytes pkg);

// The inventory of the whole package. A slicer or timeline without a name or cache, and a cache
// part without its root element or name, is a Format error: such a part is not one Excel wrote.
error::Result<SlicerInventory> inventory_slicers(Bytes pkg);

}  // namespace tavro::turbo::features::slicers
