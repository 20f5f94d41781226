#include "types/excelsheet/column_info/column_info_no_dtype.hpp"

#include <fmt/format.h>

#include "text/quote.hpp"

namespace tavro::types::excelsheet::column_info {

std::string_view to_text(ColumnNameFrom from) {
    switch (from) {
        case ColumnNameFrom::Provided: return "provided";
        case ColumnNameFrom::LookedUp: return "looked_up";
        case ColumnNameFrom::Generated: return "generated";
    }
    return "generated";
}

std::optional<ColumnNameFrom> column_name_from_text(std::string_view text) {
    for (auto from : {ColumnNameFrom::Provided, ColumnNameFrom::LookedUp, ColumnNameFrom::Generated})
        if (to_text(from) == text) return from;
    return std::nullopt;
}

std::string_view debug_name(ColumnNameFrom from) {
    switch (from) {
        case ColumnNameFrom::Provided: return "Provided";
        case ColumnNameFrom::LookedUp: return "LookedUp";
        case ColumnNameFrom::Generated: return "Generated";
    }
    return "Generated";
}

std::string debug_render(const ColumnInfoNoDtype& column) {
    return fmt::format("ColumnInfoNoDtype {{ name: {}, index: {}, absolute_index: {}, column_name_from: {} }}",
                       text::debug_quoted(column.name), column.index, column.absolute_index,
                       debug_name(column.column_name_from));
}

std::string debug_render(const std::vector<ColumnInfoNoDtype>& columns) {
    std::string out = "[";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        out += debug_render(columns[i]);
    }
    out += ']';
    return out;
}

std::string user_listing(const std::vector<ColumnInfoNoDtype>& columns) {
    if (columns.empty()) return "none";
    std::string out;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("{} ({})", text::debug_quoted(columns[i].name), columns[i].absolute_index);
    }
    return out;
}

std::string generated_name(uint64_t index) { return fmt::format("__UNNAMED__{}", index); }

}  // namespace tavro::types::excelsheet::column_info
