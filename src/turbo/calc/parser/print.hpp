#pragma once
// A syntax tree back to formula text, with every operation in parentheses, so the text shows
// the tree's shape and parses back to the same tree: 1+2*3 prints as (1+(2*3)).
#include <string>

#include "turbo/calc/ast/expr.hpp"

namespace tavro::turbo::calc::parser {

// Recursive over the tree; trees from the parser are at most ast::MAX_NESTING high.
std::string to_formula(const ast::Expr& expr);

// One reference as formula text: A1, 'Sheet 1'!A1:B2, 'Jan:Mar'!B2, Rate, 'S'!Rate,
// Sales[[#Headers],[Qty]:[Price]], [Book1.xlsx]Sheet1!A1. Sheet names are always quoted.
std::string ref_to_formula(const ast::RefExpr& ref);

}  // namespace tavro::turbo::calc::parser
