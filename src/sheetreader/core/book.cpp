#include "sheetreader/core/book.hpp"

namespace tavro::sheetreader::core {

Result<Range> Book::worksheet_range_ref(std::string_view, HeaderRow) {
    return fail("shared-string ranges are only available for xlsx");
}
Result<std::vector<std::string>> Book::table_names() { return fail("tables are only available for xlsx"); }
Result<Table> Book::table_by_name(std::string_view) { return fail("tables are only available for xlsx"); }

}  // namespace tavro::sheetreader::core
