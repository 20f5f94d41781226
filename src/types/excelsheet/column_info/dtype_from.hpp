#pragma once
// How a column's dtype was decided.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavro::types::excelsheet::column_info {

enum class DTypeFrom : uint8_t {
    ProvidedForAll,   // "provided_for_all": one dtype given for every column
    ProvidedByIndex,  // "provided_by_index": given for the column's sheet column index
    ProvidedByName,   // "provided_by_name": given for the column's name
    Guessed,          // "guessed": inferred from the sample rows
};

std::string_view to_text(DTypeFrom from);
std::optional<DTypeFrom> dtype_from_text(std::string_view text);

}  // namespace tavro::types::excelsheet::column_info
