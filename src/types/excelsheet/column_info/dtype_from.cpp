#include "types/excelsheet/column_info/dtype_from.hpp"

namespace tavro::types::excelsheet::column_info {

std::string_view to_text(DTypeFrom from) {
    switch (from) {
        case DTypeFrom::ProvidedForAll: return "provided_for_all";
        case DTypeFrom::ProvidedByIndex: return "provided_by_index";
        case DTypeFrom::ProvidedByName: return "provided_by_name";
        case DTypeFrom::Guessed: return "guessed";
    }
    return "guessed";
}

std::optional<DTypeFrom> dtype_from_text(std::string_view text) {
    for (auto from : {DTypeFrom::ProvidedForAll, DTypeFrom::ProvidedByIndex, DTypeFrom::ProvidedByName, DTypeFrom::Guessed})
        if (to_text(from) == text) return from;
    return std::nullopt;
}

}  // namespace tavro::types::excelsheet::column_info
