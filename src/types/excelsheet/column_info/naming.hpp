#pragma once
// Naming every column of a cell range: from a header row, from the caller's column_names, or
// generated from the position; then made unique ("a", "a" -> "a", "a_1").
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "error/error.hpp"
#include "sheetreader/core/cells.hpp"
#include "text/hash.hpp"
#include "types/excelsheet/column_info/column_info_no_dtype.hpp"
#include "types/excelsheet/header.hpp"
#include "types/excelsheet/selected_columns.hpp"

namespace tavro::types::excelsheet::column_info {

using error::Result;

using TakenNames = boost::unordered_flat_set<std::string, text::SeededHash, std::equal_to<>>;

// The first of name, name_1, name_2, ... that is not among `taken`.
std::string alias_for_name(std::string_view name, const TakenNames& taken);

// The same columns, in the same order, renamed so that no two share a name: each column takes
// the first free candidate of its own name, and a name given out as an alias blocks a later
// column that carries it ("a", "a", "a_1" -> "a", "a_1", "a_1_1").
std::vector<ColumnInfoNoDtype> set_aliases_for_columns_info(std::vector<ColumnInfoNoDtype> columns);

// The text a header cell gives as a column name: an integer's digits, a float in plain notation
// (2024.0 as 2024), a string as it is (shared strings resolved through `shared`); nothing for
// other kinds, or for a shared reference that resolves to nothing.
std::optional<std::string> header_text(const sheetreader::core::Value& value,
                                       const turbo::structural::StringArena* shared);

// The header text at (row, range column), or nothing; rows past the range give nothing.
using HeaderLookup = std::function<std::optional<std::string>(uint64_t row, uint64_t col)>;

// The naming step over any cell source: a range `width` columns wide whose first column is sheet
// column `first_column`. NUL characters are removed from names read from the header row.
Result<std::vector<ColumnInfoNoDtype>> column_info_from_header(uint64_t width, uint64_t first_column,
                                                               const SelectedColumns& selected_columns,
                                                               const Header& header, const HeaderLookup& lookup);

// Every column of `data`, named by `header` and made unique, in range order. `selected_columns`
// matters only when names are given and it is an explicit list: the list then says which sheet
// columns the names belong to.
Result<std::vector<ColumnInfoNoDtype>> build_available_columns_info(const sheetreader::core::Range& data,
                                                                    const SelectedColumns& selected_columns,
                                                                    const Header& header);

}  // namespace tavro::types::excelsheet::column_info
