#pragma once
// Sheet data to one merged Partial: locate the sheet data, cut it at row starts into regions,
// scan the regions on the worker pool, merge the results in document order.
//
// The merged result is the same for any number of regions and threads: each region keeps its
// own string dictionary (merged codes follow first appearance in the whole sheet), rows met
// before a region's first `r` are placed after the previous region's last row, and every cell
// lands on its own row (a later duplicate cell wins).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "turbo/error/error.hpp"
#include "turbo/scan/region.hpp"
#include "turbo/structural/sst.hpp"

namespace tavro::turbo::scan {

// (start, end): from the first byte after the `<sheetData ...>` start tag to its end tag (or
// the end of the part); equal for a self-closed element. Fails with TurboError::Format when
// there is no "<sheetData" or its start tag never closes.
Result<std::pair<size_t, size_t>> sheet_data_region(std::span<const uint8_t> part);

// Scans the sheet data in at most `regions` row-aligned pieces (fewer when the sheet has fewer
// rows; 0 or 1 means one). `shared_strings` is null when the package has none. Fails with the
// errors of sheet_data_region, and with TurboError::Format for a row or column off the grid.
Result<Partial> parse_parallel(std::span<const uint8_t> part, size_t regions,
                               const std::shared_ptr<const structural::StringArena>& shared_strings, ScanFlags flags);

// Whether the merge places the cells into dense columns (`Partial::columns`) or leaves them in
// `Partial::unplaced` for into_arrow_columns (arrow_convert.hpp), which then writes each cell
// once, straight into its Arrow buffer: the way a load goes, as it only ever converts the result.
enum class Placement : bool { Columns, Deferred };

// The same over a sheet-data range the caller has already located with sheet_data_region (the
// search for its end tag reads the whole part).
Result<Partial> parse_parallel(std::span<const uint8_t> part, std::pair<size_t, size_t> range, size_t regions,
                               const std::shared_ptr<const structural::StringArena>& shared_strings, ScanFlags flags,
                               Placement placement = Placement::Columns);

// Where the sheet data starts and where the last "</sheetData>" after that start lies (`end_tag`
// set), or the end of the part when there is none: found without reading the sheet data itself,
// an upper bound of sheet_data_region's end and equal to it when the part has one end tag.
// Fails as sheet_data_region fails.
struct SheetDataBounds {
    size_t start = 0;
    size_t last_end = 0;
    bool end_tag = false;
};
Result<SheetDataBounds> sheet_data_bounds(std::span<const uint8_t> part);

// parse_parallel over the sheet data within these bounds. The search for the first end tag,
// which would read the whole part before the scan could start, is done by the region tasks on
// their own bytes instead; when an earlier end tag turns up, the scan is redone over the true
// range. Returns the result and that range (the one sheet_data_region gives).
Result<std::pair<Partial, std::pair<size_t, size_t>>> parse_parallel(
    std::span<const uint8_t> part, SheetDataBounds bounds, size_t regions,
    const std::shared_ptr<const structural::StringArena>& shared_strings, ScanFlags flags,
    Placement placement = Placement::Columns);

// The merge step: region results in region order (the first one holds the header).
Result<Partial> merge_partials(std::vector<Partial> regions, ScanFlags flags,
                               Placement placement = Placement::Columns);

}  // namespace tavro::turbo::scan
