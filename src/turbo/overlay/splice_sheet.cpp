#include "turbo/overlay/splice_sheet.hpp"

namespace tavro::turbo::overlay {

const write::model::CellValue EMPTY_CELL{write::model::Empty{}};

error::Result<std::optional<std::string>> splice_sheet_xml(Bytes, const PendingValues&, const PendingStyles&,
                                                           const StyleIndexMap*) {
    return error::fail(error::TurboError::Refused("sheet splicing not built"));
}

void emit_new_row(std::string&, uint32_t, const RowCells&, const StyleIndexMap*) {}

void emit_cell(std::string&, uint32_t, uint32_t, const write::model::CellValue&, std::optional<std::string_view>) {}

std::optional<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> parse_dimension_ref(std::string_view) {
    return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> parse_a1_ref(std::string_view) { return std::nullopt; }

}  // namespace tavro::turbo::overlay
