#pragma once
// One sheet loaded by read_excel: its name and visibility and its loaded range.
#include <string>
#include <string_view>

#include "sheetreader/core/cells.hpp"
#include "types/excelsheet/loaded_range.hpp"

namespace tavro::types::excelsheet {

struct ExcelSheet {
    std::string name;
    sheetreader::core::Visibility visibility = sheetreader::core::Visibility::Visible;
    LoadedRange range;

    // The conversion of the selected rows and columns, with the sheet named in a failure.
    Result<arrow::RecordBatch> record_batch(std::vector<data::DTypePromotion>& promotions) const;
};

// "visible", "hidden" or "veryhidden".
std::string_view visibility_text(sheetreader::core::Visibility v);

}  // namespace tavro::types::excelsheet
