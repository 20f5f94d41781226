#pragma once
// One xlsx table loaded by read_excel. Without a header row or given names, the table's own
// column names name its columns, and a selection by name is resolved against them.
#include <string>
#include <utility>
#include <vector>

#include "sheetreader/core/cells.hpp"
#include "types/excelsheet/loaded_range.hpp"

namespace tavro::types::exceltable {

using error::Result;
using excelreader::LoadSheetOrTableOptions;

struct ExcelTable {
    std::string name;
    std::string sheet_name;
    excelsheet::LoadedRange range;

    static Result<ExcelTable> try_new(sheetreader::core::Table table, LoadSheetOrTableOptions options);

    // The selection as the table's column names (in selection order, each column once) and as
    // sheet column indices (in the given order, repetitions kept). An index is taken as it is; a
    // name must be one of the table's columns.
    static Result<std::pair<std::vector<std::string>, std::vector<idx_or_name::IdxOrName>>>
    extract_selected_columns_and_table_columns(const sheetreader::core::Table& table,
                                               const std::vector<idx_or_name::IdxOrName>& selection);

    // The conversion of the selected rows and columns, with the table named in a failure.
    Result<arrow::RecordBatch> record_batch(std::vector<data::DTypePromotion>& promotions) const;
};

}  // namespace tavro::types::exceltable
