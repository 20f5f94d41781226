#pragma once
// One column of a sheet's cell range before its dtype is decided: its name and its two
// positions. `index` is the position inside the cell range (0 is the range's first column),
// `absolute_index` the sheet column (0 is A), always index plus the range's first column.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "sheetreader/core/cells.hpp"
#include "types/dtype/dtype.hpp"

namespace tavro::types::excelsheet::column_info {

namespace core_cells = sheetreader::core;

// How a column got its name.
enum class ColumnNameFrom : uint8_t {
    Provided,   // "provided": from the caller's column_names
    LookedUp,   // "looked_up": read from the header row
    Generated,  // "generated": made from the column's position
};

std::string_view to_text(ColumnNameFrom from);
std::optional<ColumnNameFrom> column_name_from_text(std::string_view text);
// The variant's own name (Provided, LookedUp, Generated), for debug renderings.
std::string_view debug_name(ColumnNameFrom from);

struct ColumnInfo;

struct ColumnInfoNoDtype {
    std::string name;
    uint64_t index = 0;
    uint64_t absolute_index = 0;
    ColumnNameFrom column_name_from = ColumnNameFrom::Generated;

    bool operator==(const ColumnInfoNoDtype&) const = default;

    // The finished column: the dtype `dtypes` gives for all columns, else the one keyed by the
    // column's absolute index, else by its name, else the dtype guessed from rows
    // [start_row, end_row) of `data` in the column's range position.
    error::Result<ColumnInfo> finish(const core_cells::Range& data, uint64_t start_row, uint64_t end_row,
                                     const std::optional<dtype::DTypes>& dtypes, dtype::DTypeCoercion coercion,
                                     bool whitespace_as_null) const;
};

// `ColumnInfoNoDtype { name: "a", index: 0, absolute_index: 0, column_name_from: LookedUp }`,
// the name in its quoted debug form.
std::string debug_render(const ColumnInfoNoDtype& column);
// The whole list as `[first, second, ...]` of the renderings above.
std::string debug_render(const std::vector<ColumnInfoNoDtype>& columns);

// The columns as a user names them in a selection: each name quoted with its sheet position
// ("\"a\" (0), \"b\" (1)"), or "none" for an empty list.
std::string user_listing(const std::vector<ColumnInfoNoDtype>& columns);

// The generated name of the column at range position `index`: "__UNNAMED__{index}".
std::string generated_name(uint64_t index);

}  // namespace tavro::types::excelsheet::column_info
