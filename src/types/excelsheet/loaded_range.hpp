#pragma once
// What a loaded sheet or table keeps: its cell range, how its columns are named, the load
// options, the selected columns with their dtypes, the row window, and the sizes and columns
// computed on first request. The sheet and table objects are this plus their names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arrow/array.hpp"
#include "data/arrow_columns.hpp"
#include "data/sheet_data.hpp"
#include "error/error.hpp"
#include "types/excelreader/options.hpp"
#include "types/excelsheet/column_info/column_info.hpp"
#include "types/excelsheet/header.hpp"

namespace tavro::types::excelsheet {

using column_info::AvailableColumns;
using column_info::ColumnInfo;
using error::Result;
using excelreader::LoadSheetOrTableOptions;

class LoadedRange {
public:
    // Names and selects the columns of `data` under `header`, fixes the row window and decides
    // the dtypes of the selected columns over the sample rows. A callable selection is called
    // here, once per column.
    static Result<LoadedRange> try_new(data::ExcelSheetData data, Header header, LoadSheetOrTableOptions options);

    const data::ExcelSheetData& data() const { return data_; }
    const Header& header() const { return header_; }
    const LoadSheetOrTableOptions& options() const { return options_; }
    // The selected columns with the dtypes guessed from the sample rows.
    const std::vector<ColumnInfo>& selected_columns() const { return selected_; }
    // The same with the dtypes the conversions give them: a guessed dtype that a later row of the
    // window does not fit is widened, as to_arrow and to_arrow_with_errors widen it. Reads the
    // guessed columns' cells once (a skip_rows callable is asked for the rows); cached.
    Result<std::vector<ColumnInfo>> settled_columns();
    uint64_t limit() const { return limit_; }

    // The first row that can be data: one past a header row, plus a skipped count.
    uint64_t offset() const;
    // The range's column count; cached.
    uint64_t width();
    // The range's rows below the header row; cached.
    uint64_t total_height();
    // The rows a conversion reads; a set or callable skip_rows is applied (the callable is called
    // once per row of the window). Cached once it succeeds.
    Result<uint64_t> height();
    // limit - offset (0 when the window is empty), without asking skip_rows; cached.
    uint64_t window_height();
    // Every column of the range with a dtype decided over the whole window; cached once it
    // succeeds.
    Result<std::vector<ColumnInfo>> available_columns();

    // What the conversion reads of the selected columns.
    std::vector<data::ColumnToConvert> columns_to_convert() const;
    // The declared schema of the selected columns (no cell is read).
    arrow::Schema schema() const;
    // The selected columns over the rows of the window that skip_rows keeps, guessed dtypes
    // widened where later rows need it (`promotions` lists the widened columns).
    Result<arrow::RecordBatch> record_batch(std::vector<data::DTypePromotion>& promotions) const;
    // Every row of the window without widening; unfit cells become nulls and error records.
    Result<data::BatchWithErrors> record_batch_with_errors() const;

private:
    LoadedRange(data::ExcelSheetData d, Header h, LoadSheetOrTableOptions o)
        : data_(std::move(d)), header_(std::move(h)), options_(std::move(o)) {}

    data::ExcelSheetData data_;
    Header header_;
    LoadSheetOrTableOptions options_;
    std::vector<ColumnInfo> selected_;
    AvailableColumns available_;
    uint64_t offset_ = 0;
    uint64_t limit_ = 0;
    std::optional<uint64_t> height_cache_, total_height_cache_, width_cache_;
    std::optional<std::vector<ColumnInfo>> settled_;
};

}  // namespace tavro::types::excelsheet
