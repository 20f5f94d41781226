// The logical family where the oracle table cannot see: how often SWITCH resolves its
// arguments, and element-wise shapes that would exceed the array cap.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "turbo/calc/eval/eval.hpp"
#include "turbo/calc/parser/parser.hpp"
#include "turbo/calc/python_api/context_grid.hpp"

using namespace tavro::turbo::calc;
using value::CalcError;
using value::CalcResult;
using value::CalcValue;

namespace {

// A context grid that counts the references it is asked to resolve.
class CountingGrid final : public functions::CellResolver {
public:
    python_api::ContextGrid grid;
    mutable int resolved = 0;

    std::optional<CalcValue> cell(uint32_t sheet, uint32_t row, uint32_t col) const override {
        return grid.cell(sheet, row, col);
    }
    std::optional<uint32_t> sheet_index(std::string_view name) const override { return grid.sheet_index(name); }
    CalcResult resolve_ref(uint32_t sheet, const ast::RefExpr& ref) const override {
        ++resolved;
        return CellResolver::resolve_ref(sheet, ref);
    }
    CalcResult dense(uint32_t sheet, functions::Span<uint32_t> rows, functions::Span<uint16_t> cols) const override {
        return grid.dense(sheet, rows, cols);
    }
};

CalcResult eval_at_a1(const functions::CellResolver& resolver, std::string_view formula) {
    auto tree = parser::parse_formula(formula);
    EXPECT_TRUE(tree.has_value()) << formula;
    const functions::EvalContext ctx{resolver, 0, 0, 0, false, nullptr};
    return eval::eval_depth(*tree, ctx, 0);
}

}  // namespace

TEST(CalcLogical, SwitchResolvesEachArgumentOnce) {
    CountingGrid g;
    constexpr uint32_t N = 3000;
    for (uint32_t r = 0; r < N; ++r) g.grid.set(r, 0, CalcValue::number(r % 3));
    g.grid.set(0, 1, CalcValue::number(1));
    g.grid.set(1, 1, CalcValue::number(2));
    g.grid.set(0, 2, CalcValue::text("two"));
    g.grid.set(1, 2, CalcValue::text("other"));
    const CalcResult r = eval_at_a1(g, "=SWITCH(A1:A3000,B1,\"one\",B2,C1,C2)");
    ASSERT_TRUE(r && r->is_array());
    EXPECT_EQ(g.resolved, 5);  // the expression, two cases, one result, the default
    const auto& a = r->as_array();
    ASSERT_EQ(a.rows(), N);
    ASSERT_EQ(a.cols(), 1u);
    EXPECT_EQ(a.at(0, 0).as_text(), "other");
    EXPECT_EQ(a.at(1, 0).as_text(), "one");
    EXPECT_EQ(a.at(2, 0).as_text(), "two");
    EXPECT_EQ(a.at(N - 1, 0).as_text(), "two");
}

TEST(CalcLogical, BroadcastShapesBeyondTheCapAreRefused) {
    python_api::ContextGrid g;
    // A whole column against a whole row would be 1,048,576 x 16,384 cells.
    for (std::string_view f : {"=IF(A:A,1:1)", "=IFS(A:A,1,TRUE,1:1)", "=IFERROR(A:A,1:1)", "=SWITCH(A:A,0,1:1)"}) {
        const CalcResult r = eval_at_a1(g, f);
        ASSERT_FALSE(r.has_value()) << f;
        EXPECT_EQ(r.error(), CalcError::Value) << f;
    }
}
