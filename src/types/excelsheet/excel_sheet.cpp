#include "types/excelsheet/excel_sheet.hpp"

#include <fmt/format.h>

namespace tavro::types::excelsheet {

Result<arrow::RecordBatch> ExcelSheet::record_batch(std::vector<data::DTypePromotion>& promotions) const {
    return error::ErrorContext::with_context(range.record_batch(promotions), [&] {
        return fmt::format("could not convert sheet {} to RecordBatch", name);
    });
}

std::string_view visibility_text(sheetreader::core::Visibility v) {
    switch (v) {
        case sheetreader::core::Visibility::Visible: return "visible";
        case sheetreader::core::Visibility::Hidden: return "hidden";
        case sheetreader::core::Visibility::VeryHidden: return "veryhidden";
    }
    return "visible";
}

}  // namespace tavro::types::excelsheet
