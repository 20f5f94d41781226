#include "types/excelreader/options.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavro::types::excelreader {

using excelsheet::GRID_ROW_COUNT;

namespace {
std::unexpected<error::TavroError> invalid(std::string text) {
    return error::fail(error::kind::InvalidParameters{std::move(text)});
}
}  // namespace

LoadSheetOrTableOptions LoadSheetOrTableOptions::selected_columns_replaced(SelectedColumns selection) const {
    LoadSheetOrTableOptions out = *this;
    out.selected_columns = std::move(selection);
    return out;
}

Result<void> LoadSheetOrTableOptions::check() const {
    if (schema_sample_rows == uint64_t{0})
        return invalid("schema_sample_rows cannot be 0, as it would prevent dtype inferring");
    if (header_row && *header_row >= GRID_ROW_COUNT)
        return invalid(fmt::format("header_row {} is beyond the {} rows a sheet can have", *header_row, GRID_ROW_COUNT));
    if (n_rows && *n_rows > GRID_ROW_COUNT)
        return invalid(fmt::format("n_rows {} is more than the {} rows a sheet can have", *n_rows, GRID_ROW_COUNT));
    if (schema_sample_rows && *schema_sample_rows > GRID_ROW_COUNT)
        return invalid(fmt::format("schema_sample_rows {} is more than the {} rows a sheet can have",
                                   *schema_sample_rows, GRID_ROW_COUNT));
    if (skip_rows.count_or_zero() > GRID_ROW_COUNT)
        return invalid(fmt::format("skip_rows {} is more than the {} rows a sheet can have", skip_rows.count_or_zero(),
                                   GRID_ROW_COUNT));
    return {};
}

sheetreader::core::HeaderRow LoadSheetOrTableOptions::header_row_option() const {
    using sheetreader::core::HeaderRow;
    const uint64_t row = header_row.value_or(0);
    if (!skip_rows.is_set() && row == 0) return HeaderRow{HeaderRow::Mode::FirstNonEmpty, 0};
    // check() keeps the row below the grid's row count, so it fits 32 bits.
    return HeaderRow{HeaderRow::Mode::Absolute, static_cast<uint32_t>(std::min<uint64_t>(row, GRID_ROW_COUNT - 1))};
}

Header LoadSheetOrTableOptions::sheet_header() const {
    if (column_names) return Header{Header::Names{*column_names}};
    if (header_row) return Header{Header::Row{0}};
    return Header{Header::NoHeader{}};
}

Result<uint64_t> data_offset(const Header& header, const SkipRows& skip_rows) {
    std::optional<uint64_t> row;
    if (const auto* r = std::get_if<Header::Row>(&header.value)) row = r->row;
    return excelsheet::data_row_offset(row, skip_rows);
}

RowWindow row_window(uint64_t offset, uint64_t height, const std::optional<uint64_t>& n_rows,
                     const std::optional<uint64_t>& schema_sample_rows) {
    RowWindow w;
    w.offset = offset;
    w.limit = n_rows ? std::min(offset + *n_rows, height) : height;
    w.sample_end = schema_sample_rows ? std::min(w.limit, offset + *schema_sample_rows) : w.limit;
    return w;
}

Result<void> check_skip_count(const SkipRows& skip_rows, uint64_t range_height) {
    if (const auto* c = std::get_if<SkipRows::Count>(&skip_rows.value); c && range_height < c->n)
        return invalid(fmt::format("Too many rows skipped. Max height is {}", range_height));
    return {};
}

}  // namespace tavro::types::excelreader
