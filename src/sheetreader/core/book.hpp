#pragma once
// One opened workbook of any format, as read_excel uses it. Each format implements Book; the
// opener (sheetreader/workbook.hpp) picks the format and hands back a Workbook.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheetreader/core/cells.hpp"

namespace tavro::sheetreader::core {

class Book {
public:
    virtual ~Book() = default;
    virtual Format format() const = 0;
    virtual const std::vector<SheetInfo>& sheets() const = 0;
    virtual const std::vector<DefinedName>& defined_names() const = 0;
    // The used area of the sheet at `index` in sheets() under the header-row option, strings
    // owned by the cells. Sheets are addressed by position: two sheets may share a name.
    virtual Result<Range> sheet_range(size_t index, HeaderRow header) = 0;
    // The same with strings left as shared-string references (xlsx only; others fail with
    // "shared-string ranges are only available for xlsx").
    virtual Result<Range> sheet_range_ref(size_t index, HeaderRow header);
    // The same for the first sheet of that name.
    Result<Range> worksheet_range(std::string_view sheet_name, HeaderRow header);
    Result<Range> worksheet_range_ref(std::string_view sheet_name, HeaderRow header);
    // Tables: xlsx only; others fail with "tables are only available for xlsx".
    virtual Result<std::vector<std::string>> table_names();
    virtual Result<Table> table_by_name(std::string_view name);
};

}  // namespace tavro::sheetreader::core
