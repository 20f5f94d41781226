#pragma once
// The function table: one row per worksheet function, naming its argument counts, how it takes
// its arguments (whole arrays, lazily, the kind of each parameter), whether it is volatile, its
// category for list_functions and its implementation. The process registry, list_functions and
// the evaluator read this table, so a new function is one row here and one implementation in
// its family.
#include <span>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::catalog {

// Every row, listed rows in list_functions order (the categories in consecutive runs); a row
// without a category is registered but not listed.
std::span<const functions::FuncSpec> function_table() noexcept;

}  // namespace tavro::turbo::calc::catalog
