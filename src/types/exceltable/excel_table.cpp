#include "types/exceltable/excel_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/result.hpp"
#include "text/quote.hpp"

namespace tavro::types::exceltable {

using excelsheet::Header;
using excelsheet::SelectedColumns;
using idx_or_name::IdxOrName;

Result<std::pair<std::vector<std::string>, std::vector<IdxOrName>>>
ExcelTable::extract_selected_columns_and_table_columns(const sheetreader::core::Table& table,
                                                       const std::vector<IdxOrName>& selection) {
    const auto& cols = table.columns;
    const int64_t start = table.data.empty() ? 0 : int64_t{table.data.first().second};
    std::vector<IdxOrName> indices;
    indices.reserve(selection.size());
    for (const auto& which : selection) {
        if (std::holds_alternative<int64_t>(which.value)) {
            indices.push_back(which);
            continue;
        }
        const auto& name = std::get<std::string>(which.value);
        const auto it = std::find(cols.begin(), cols.end(), name);
        if (it == cols.end()) {
            auto r = error::fail(error::kind::ColumnNotFound{which});
            std::string listed = "[";
            for (size_t k = 0; k < cols.size(); ++k) {
                if (k) listed += ", ";
                text::append_debug_quoted(listed, cols[k]);
            }
            listed += "]";
            r.error().context.push_back(fmt::format("available columns are: {}", listed));
            return r;
        }
        indices.push_back(IdxOrName::index(start + (it - cols.begin())));
    }
    // Names follow the selection's order, each table column once, so that the k-th name goes
    // with the k-th column selected; an index outside the table names nothing.
    std::vector<std::string> names;
    std::vector<int64_t> named;
    for (const auto& which : indices) {
        const int64_t idx = std::get<int64_t>(which.value);
        if (idx < start || idx - start >= static_cast<int64_t>(cols.size())) continue;
        if (std::find(named.begin(), named.end(), idx) != named.end()) continue;
        named.push_back(idx);
        names.push_back(cols[static_cast<size_t>(idx - start)]);
    }
    return std::pair{std::move(names), std::move(indices)};
}

Result<ExcelTable> ExcelTable::try_new(sheetreader::core::Table table, LoadSheetOrTableOptions options) {
    Header header;
    if (options.column_names) {
        header.value = Header::Names{*options.column_names};
    } else if (options.header_row) {
        header.value = Header::Row{*options.header_row};
    } else {
        std::optional<std::vector<IdxOrName>> listed;
        if (const auto* e = std::get_if<SelectedColumns::Explicit>(&options.selected_columns.value)) {
            listed = e->columns;
        } else if (const auto* d = std::get_if<SelectedColumns::Deferred>(&options.selected_columns.value)) {
            const uint64_t last = table.data.empty() ? 0 : table.data.last().second;
            listed = excelsheet::deferred_selection_to_concrete(d->pieces, last);
        }
        if (listed) {
            TAVRO_ASSIGN_OR_RETURN(auto resolved, extract_selected_columns_and_table_columns(table, *listed));
            header.value = Header::Names{std::move(resolved.first)};
            options = options.selected_columns_replaced(SelectedColumns{SelectedColumns::Explicit{std::move(resolved.second)}});
        } else {
            header.value = Header::Names{table.columns};
        }
    }
    auto loaded = excelsheet::LoadedRange::try_new(
        data::ExcelSheetData(data::ExcelSheetData::Owned{std::move(table.data)}), std::move(header), std::move(options));
    if (!loaded) error::name_cell_error_sheet(loaded.error(), table.sheet_name);
    TAVRO_ASSIGN_OR_RETURN(auto range, std::move(loaded));
    return ExcelTable{std::move(table.name), std::move(table.sheet_name), std::move(range)};
}

Result<arrow::RecordBatch> ExcelTable::record_batch(std::vector<data::DTypePromotion>& promotions) const {
    return error::ErrorContext::with_context(range.record_batch(promotions), [&] {
        return fmt::format("could not convert table {} in sheet {} to RecordBatch", name, sheet_name);
    });
}

}  // namespace tavro::types::exceltable
