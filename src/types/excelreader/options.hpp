#pragma once
// The options of one load_sheet or load_table call, and the row window they give a cell range.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "sheetreader/core/cells.hpp"
#include "types/dtype/dtype.hpp"
#include "types/excelsheet/header.hpp"
#include "types/excelsheet/selected_columns.hpp"
#include "types/excelsheet/skip_rows.hpp"

namespace tavro::types::excelreader {

using error::Result;
using excelsheet::Header;
using excelsheet::SelectedColumns;
using excelsheet::SkipRows;

inline constexpr uint64_t DEFAULT_SCHEMA_SAMPLE_ROWS = 1000;

struct LoadSheetOrTableOptions {
    std::optional<uint64_t> header_row = 0;  // none: no header row
    std::optional<uint64_t> n_rows;
    std::optional<uint64_t> schema_sample_rows = DEFAULT_SCHEMA_SAMPLE_ROWS;  // none: every row
    std::optional<dtype::DTypes> dtypes;
    SkipRows skip_rows;
    SelectedColumns selected_columns;
    std::optional<std::vector<std::string>> column_names;
    dtype::DTypeCoercion dtype_coercion = dtype::DTypeCoercion::Coerce;
    bool skip_whitespace_tail_rows = false;
    bool whitespace_as_null = false;

    // The same options with another column selection.
    LoadSheetOrTableOptions selected_columns_replaced(SelectedColumns selection) const;

    // Refuses what cannot mean anything on a sheet grid: a header row, row count or sample size
    // beyond the grid's rows, and a sample size of 0 (nothing to infer from). Row arithmetic
    // further down then never overflows.
    Result<void> check() const;

    bool strict() const { return dtype_coercion == dtype::DTypeCoercion::Strict; }

    // Where the reader starts a sheet's range: at its first non-empty row while neither a header
    // row past the first nor any skip_rows is asked for, else at the fixed sheet row header_row.
    sheetreader::core::HeaderRow header_row_option() const;

    // How a sheet's columns are named: the given names, else row 0 of the range (the range
    // starts at the header row), else none.
    Header sheet_header() const;
};

// The rows of a range a load reads, 0-based within the range: data starts at `offset`, reading
// stops at `limit` (exclusive), dtypes are sampled over [offset, sample_end).
struct RowWindow {
    uint64_t offset = 0;
    uint64_t limit = 0;
    uint64_t sample_end = 0;
};

// The first row that can be data: one past a header row, plus a skipped count.
Result<uint64_t> data_offset(const Header& header, const SkipRows& skip_rows);

// The window of a range `height` rows high (already without trailing blank rows when asked).
// Every term is bounded by the grid, so the sums cannot wrap.
RowWindow row_window(uint64_t offset, uint64_t height, const std::optional<uint64_t>& n_rows,
                     const std::optional<uint64_t>& schema_sample_rows);

// A count of skipped rows larger than the range: "Too many rows skipped. Max height is {}".
Result<void> check_skip_count(const SkipRows& skip_rows, uint64_t range_height);

}  // namespace tavro::types::excelreader
