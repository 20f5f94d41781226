#include "sheetreader/core/book.hpp"

namespace tavro::sheetreader::core {

Result<Range> Book::sheet_range_ref(size_t, HeaderRow) {
    return fail("shared-string ranges are only available for xlsx");
}

namespace {

Result<size_t> index_of(const std::vector<SheetInfo>& sheets, std::string_view name) {
    for (size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].name == name) return i;
    return fail("sheet '" + std::string(name) + "' not found");
}

}  // namespace

Result<Range> Book::worksheet_range(std::string_view sheet_name, HeaderRow header) {
    const auto i = index_of(sheets(), sheet_name);
    if (!i) return std::unexpected(i.error());
    return sheet_range(*i, header);
}
Result<Range> Book::worksheet_range_ref(std::string_view sheet_name, HeaderRow header) {
    const auto i = index_of(sheets(), sheet_name);
    if (!i) return std::unexpected(i.error());
    return sheet_range_ref(*i, header);
}
Result<std::vector<std::string>> Book::table_names() { return fail("tables are only available for xlsx"); }
Result<Table> Book::table_by_name(std::string_view) { return fail("tables are only available for xlsx"); }

}  // namespace tavro::sheetreader::core
