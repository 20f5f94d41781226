#pragma once
// A finished column: its name, positions and dtype, and how the name and the dtype were
// obtained. Plain values, copied freely (a sheet keeps its list and hands copies to Python).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "sheetreader/core/cells.hpp"
#include "types/dtype/dtype.hpp"
#include "types/excelsheet/column_info/column_info_no_dtype.hpp"
#include "types/excelsheet/column_info/dtype_from.hpp"

namespace tavro::types::excelsheet::column_info {

struct ColumnInfo {
    std::string name;
    uint64_t index = 0;
    uint64_t absolute_index = 0;
    dtype::DType dtype = dtype::DType::Null;
    ColumnNameFrom column_name_from = ColumnNameFrom::Generated;
    DTypeFrom dtype_from = DTypeFrom::Guessed;

    bool operator==(const ColumnInfo&) const = default;

    // A column from the texts Python passes: the three texts are checked in the order
    // column_name_from, dtype, dtype_from, and the first bad one is the invalid-parameters kind.
    static error::Result<ColumnInfo> from_texts(std::string name, uint64_t index, uint64_t absolute_index,
                                                std::string_view column_name_from, std::string_view dtype,
                                                std::string_view dtype_from);

    // 'ColumnInfo(name="a", index=0, absolute_index=2, dtype="int", dtype_from="guessed",
    // column_name_from="looked_up" )': the name as it is, not escaped.
    std::string repr() const;
};

// A sheet's cache of all its columns: not computed yet, or every column in range order.
struct AvailableColumns {
    struct Pending {};
    struct Loaded {
        std::vector<ColumnInfo> columns;
    };
    std::variant<Pending, Loaded> value = Pending{};
};

// Every key of a per-column `dtypes` names one of `available` (an index by its position on the
// sheet, a name by its name): the column-not-found kind listing them otherwise, as a selection
// naming no column gives.
error::Result<void> check_dtype_keys(const std::optional<dtype::DTypes>& dtypes,
                                     const std::vector<ColumnInfoNoDtype>& available);

// Every column of `columns`, in order, finished over the sample rows [start_row, end_row) of
// `data`; the first failure ends the list.
error::Result<std::vector<ColumnInfo>> finalize_column_info(const std::vector<ColumnInfoNoDtype>& columns,
                                                            const core_cells::Range& data, uint64_t start_row,
                                                            uint64_t end_row,
                                                            const std::optional<dtype::DTypes>& dtypes,
                                                            dtype::DTypeCoercion coercion, bool whitespace_as_null);

}  // namespace tavro::types::excelsheet::column_info
