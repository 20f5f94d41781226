#pragma once
// One formula evaluated over an empty single-sheet grid, its result shown as calc_show does:
// the shared driver of the table tests whose functions read no cells.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "calc_show.hpp"
#include "turbo/calc/eval/eval.hpp"
#include "turbo/calc/parser/parser.hpp"
#include "turbo/calc/python_api/context_grid.hpp"

namespace calc_run {

inline std::string run(std::string_view formula, bool date1904 = false) {
    namespace calc = tavro::turbo::calc;
    static const calc::python_api::ContextGrid grid;
    auto tree = calc::parser::parse_formula(formula);
    EXPECT_TRUE(tree.has_value()) << formula;
    if (!tree) return "unparsed";
    const calc::functions::EvalContext ctx{grid, 0, 0, 0, date1904, nullptr};
    return calc_show::show(calc::eval::eval_depth(*tree, ctx, 0));
}

}  // namespace calc_run
