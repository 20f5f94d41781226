#pragma once
// A merged sheet scan as Arrow arrays: column names from the header, one array per column
// (Float64 for numbers, dictionary over one shared Utf8 values array for strings, Utf8 for
// columns mixing both), optional UInt32 style-index arrays and the formula column.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "arrow/array.hpp"
#include "turbo/scan/formula_column.hpp"
#include "turbo/scan/parallel.hpp"
#include "turbo/scan/region.hpp"

namespace tavro::turbo::scan {

struct ArrowColumns {
    std::vector<std::string> names;                  // one per column, duplicates and empties kept
    std::vector<arrow::Array> arrays;                // one per column, nrows each
    std::optional<std::vector<arrow::Array>> style_arrays;  // with the styles flag and >= 1 column
    std::optional<FormulaColumn> formula_column;     // when the sheet had formulas
    std::vector<CellError> errors;
    size_t nrows = 0;
    size_t ncols = 0;
};

// Converts a merged result (from parse_parallel or merge_partials), consuming it. Row records
// are not part of the result: take them out first.
Result<ArrowColumns> into_arrow_columns(Merged&& merged);

}  // namespace tavro::turbo::scan
