#pragma once
// The region scanner: one row-aligned byte region of a worksheet's sheet data to value lists,
// found by byte search in document order (no tree). Regions are scanned in parallel and merged
// by parallel.hpp; arrow_convert.hpp turns the merged Partial into Arrow columns.
//
// Row numbering. The first row element of the sheet is the header (taken to stand on sheet row
// 1, whatever its `r`); data rows are numbered from 0, sheet row r being data row r - 2
// (clamped at 0). A row without `r` follows the previous data row in document order. A region
// cannot know the previous region's last row, so the rows it meets before its first `r` are
// recorded relative to that unknown row (REL_ROW set, low bits counting from 0) and resolved
// by the merge; every later row number is sheet-wide. This keeps the result independent of how
// the sheet data was cut, also when only some rows carry `r`.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "turbo/error/error.hpp"
#include "turbo/scan/columns.hpp"
#include "turbo/scan/formula_column.hpp"
#include "turbo/scan/row_dim.hpp"
#include "turbo/structural/sst.hpp"
#include "turbo/structural/a1.hpp"

namespace tavro::turbo::scan {

using error::Result;
using error::TurboError;

// The last data row: sheet row 1,048,576 (the grid's last) is data row 1,048,574.
inline constexpr uint32_t MAX_DATA_ROW = structural::GRID_ROWS - 2;

// Flag bits on row numbers inside a region result (never in a merged one).
inline constexpr uint32_t REL_ROW = 0x80000000u;  // relative to the previous region's last row
inline constexpr uint32_t STR_CELL = 0x40000000u; // CellList only: the value is a string code
inline constexpr uint32_t ROW_MASK = 0x3FFFFFFFu;

struct ScanFlags {
    bool styles = false;      // collect per-cell style indices
    bool formulas = false;    // capture formulas
    bool sheet_meta = false;  // capture row records
};

// One cell of type "e".
struct CellError {
    std::string text;  // the cell's value as text (invalid UTF-8 replaced)
    uint32_t row = 0;  // data-row number
    uint32_t col = 0;
    bool operator==(const CellError&) const = default;
};

// The valued cells of one column of a region, in document order: row (with the REL_ROW and
// STR_CELL bits) and the value's bits (a double, or a code into the region's dictionary).
// Valueless cells are not stored: they never erase a value and only widen the sheet.
struct CellList {
    std::vector<uint32_t> rows;
    std::vector<uint64_t> vals;
    bool has_num = false;
    bool has_str = false;
};

// A cell's style index. Kept sparse (only cells that exist), in document order, later entries
// for the same row winning, so a far-away cell costs one entry and not a padded list per column.
struct StyleEntry {
    uint32_t row = 0;
    uint32_t style = 0;
    bool operator==(const StyleEntry&) const = default;
};
using StyleList = std::vector<StyleEntry>;

// A merged result whose cells are not placed yet: the regions' cell and style lists, and what
// places them (each region's code map into the merged dictionary and the data row its leading
// rows start at). The Arrow conversion writes the cells from here straight into the final
// buffers, one task per column, without building the dense columns first.
struct Unplaced {
    std::vector<std::vector<CellList>> cells;    // per region, per column
    std::vector<std::vector<StyleList>> styles;  // per region, per column (styles flag only)
    std::vector<std::vector<uint32_t>> codes;    // per region: region code -> merged code
    std::vector<uint32_t> head_off;              // per region

    // A region's row key (REL_ROW and STR_CELL cleared by the caller) as a sheet-wide data row.
    uint32_t row(size_t region, uint32_t key) const noexcept {
        return (key & REL_ROW) ? head_off[region] + (key & ROW_MASK) : key;
    }
    // A region's string code as a merged code; NULL_CODE for a code its map does not hold.
    uint32_t code(size_t region, uint64_t bits) const noexcept {
        const auto c = static_cast<uint32_t>(bits);
        return c < codes[region].size() ? codes[region][c] : NULL_CODE;
    }
    // The kind column c gets: the join of the kinds of every region's cells.
    Column::Kind kind(size_t c) const noexcept;
    // Column c as a dense column of `rows` entries (an Empty one stays empty); a later cell on
    // the same row wins.
    Column column(size_t c, size_t rows) const;
    // Column c's style entries in document order, rows sheet-wide.
    StyleList style_list(size_t c) const;
    // Frees column c's lists; tasks of different columns may call it at once.
    void release(size_t c) noexcept;
};

struct Partial {
    std::vector<std::string> header;  // header texts by column (first region only)
    std::vector<Column> columns;      // merged result: one dense column per column index
    std::vector<CellList> cells;      // region result: valued cells per column
    Dict dict;                        // strings of the columns, by code
    std::vector<StyleList> style_ids; // with the styles flag: one list per column
    std::vector<FEntry> formulas;
    Dict formula_texts;
    std::vector<AnchorDef> anchors;
    std::vector<CellError> errors;
    std::vector<RowDim> row_dims;
    size_t rows = 0;       // data rows (last data row + 1)
    size_t ncols = 0;      // widest row (header included)
    size_t first_row = 0;  // first data row numbered by an `r` (region results), else 0

    // Region chaining (region results only): data rows met before the first `r`, whether some
    // row carried `r`, and then the number of the region's last data row.
    uint32_t head_rows = 0;
    bool anchored = false;
    uint32_t last_row = 0;

    // A merged result from parse_parallel with Placement::Deferred: its cells, not yet in
    // `columns` (nor in `style_ids`). Null otherwise.
    std::shared_ptr<Unplaced> unplaced;

    // Builds `columns` (and `style_ids`) from `unplaced`; nothing when there is none. The result
    // is then the one merge_partials gives.
    void place_cells();
};

// Scans part[start, end). `first` marks the region holding the sheet's first row (the header).
// Fails only with TurboError::Format for a cell or row outside the grid.
Result<Partial> parse_region(std::span<const uint8_t> part, size_t start, size_t end, bool first,
                             const structural::StringArena* shared_strings, ScanFlags flags);

}  // namespace tavro::turbo::scan
