#pragma once
// The references a formula names, as texts: A1 cells and ranges without "$" (an area whose
// corners coincide as its one cell), whole rows 2:5 and columns B:D, each behind its sheet
// ("Sheet2!B1:B3", the name as stored, never quoted again) or 3-D span ("S1:S3!A1"); defined
// names as written ("rate", "Sheet1!rate"); tables as "#Table"; other books as
// "[Book.xlsx]reference". Every reference of the tree counts, whatever the function that
// receives it does with it. Sorted by bytes, duplicates removed.
#include <string>
#include <vector>

#include "turbo/calc/ast/expr.hpp"

namespace tavro::turbo::calc::python_api {

std::vector<std::string> reference_texts(const ast::Expr& tree);

}  // namespace tavro::turbo::calc::python_api
