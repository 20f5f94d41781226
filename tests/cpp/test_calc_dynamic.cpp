// The dynamic-array functions and the math family's grid functions through the evaluator:
// shapes of the selecting and stacking functions, the mixed-type sort order, counts far beyond
// any grid (saturated, never overflowing), the cell cap checked before allocating, and the
// random generator's sequence.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "calc_show.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/eval/eval.hpp"
#include "turbo/calc/functions/dynamic/dynamic.hpp"
#include "turbo/calc/parser/parser.hpp"
#include "turbo/calc/python_api/context_grid.hpp"

using namespace tavro::turbo::calc;
namespace dynamic = functions::dynamic;
using value::ArrayValue;
using value::CalcError;
using value::CalcResult;
using value::CalcValue;

namespace {

using namespace calc_show;

// A1:A3 hold 3, "a", TRUE; B1 is blank; C1:C2 hold 1 and 2.
std::string eval_at_k1(std::string_view formula) {
    static const python_api::ContextGrid grid = [] {
        python_api::ContextGrid g;
        g.set(0, 0, CalcValue::number(3));
        g.set(1, 0, CalcValue::text("a"));
        g.set(2, 0, CalcValue::boolean(true));
        g.set(0, 2, CalcValue::number(1));
        g.set(1, 2, CalcValue::number(2));
        return g;
    }();
    auto tree = parser::parse_formula(formula);
    if (!tree) return "parse error";
    const functions::EvalContext ctx{grid, 0, 0, 10, false, nullptr};
    const CalcResult r = eval::eval_depth(*tree, ctx, 0);
    return r ? show_value(*r) : "!" + std::string(CalcError::as_str(r.error()));
}

struct Case {
    const char* formula;
    const char* want;
};

void run(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(eval_at_k1(c.formula), c.want) << c.formula;
}

}  // namespace

TEST(CalcDynamic, ShapesOfSelectionPaddingAndStacking) {
    run({
        {"TAKE({1,2,3;4,5,6},1,-1)", "{3}"},
        {"TAKE({1;2;3},-2)", "{2;3}"},
        {"TAKE({1,2;3,4},,-1)", "{2;4}"},  // an empty rows place takes every row
        {"TAKE({1;2;3},0)", "!#CALC!"},
        {"DROP({1,2;3,4},,1)", "{2;4}"},
        {"DROP({1;2;3},-1)", "{1;2}"},
        {"DROP({1;2;3},3)", "!#CALC!"},
        {"DROP({1;2;3},0)", "!#VALUE!"},
        {"EXPAND({1,2;3,4},3,,0)", "{1,2;3,4;0,0}"},
        {"EXPAND({1,2;3,4},3,3)", "{1,2,#N/A;3,4,#N/A;#N/A,#N/A,#N/A}"},
        {"EXPAND({1,2;3,4},3,3,B1)", "{1,2,_;3,4,_;_,_,_}"},  // a blank cell pads with Empty
        {"EXPAND({1,2;3,4},1)", "!#VALUE!"},
        {"HSTACK({1;2},{3;4;5})", "{1,3;2,4;#N/A,5}"},
        {"VSTACK({1,2},3)", "{1,2;3,#N/A}"},
        {"HSTACK(1,#N/A)", "{1,#N/A}"},
        {"TOCOL({1,2;3,4},0,TRUE)", "{1;3;2;4}"},
        {"TOROW(A1:B2,1)", "{3,\"a\"}"},
        {"TOCOL(B1,1)", "!#CALC!"},
        {"TOCOL({1,2},4)", "!#VALUE!"},
        {"CHOOSECOLS({1,2,3;4,5,6},3,1,-1)", "{3,1,3;6,4,6}"},
        {"CHOOSEROWS({1;2;3},{-1,1})", "{3;1}"},
        {"CHOOSECOLS({1,2},0)", "!#VALUE!"},
        {"SEQUENCE(2,3,0,2)", "{0,2,4;6,8,10}"},
        {"SEQUENCE(3,,10,10)", "{10;20;30}"},
        {"SEQUENCE(2,1,,5)", "{1;6}"},
        {"SEQUENCE(0)", "!#CALC!"},
        {"SEQUENCE(-1)", "!#VALUE!"},
        {"SEQUENCE(1,3,0,1E308)", "!#NUM!"},
    });
}

TEST(CalcDynamic, HugeCountsSaturateAndTheCapComesFirst) {
    run({
        {"TAKE({1;2;3},1E300)", "{1;2;3}"},
        {"TAKE({1;2;3},-1E300)", "{1;2;3}"},
        {"TAKE({1,2;3,4},-9.3E18,-9.3E18)", "{1,2;3,4}"},
        {"DROP({1;2;3},-1E300)", "!#CALC!"},
        {"DROP({1,2;3,4},1,-1E300)", "!#CALC!"},
        {"CHOOSECOLS({1,2},1E300)", "!#VALUE!"},
        {"CHOOSECOLS({1,2},-1E300)", "!#VALUE!"},
        {"CHOOSEROWS({1;2},-9.3E18)", "!#VALUE!"},
        {"SEQUENCE(1E300,1E300)", "!#VALUE!"},
        {"SEQUENCE(2000,2001)", "!#VALUE!"},
        {"SEQUENCE(-1E300)", "!#VALUE!"},
        {"RANDARRAY(1E300,1E300)", "!#VALUE!"},
        {"RANDARRAY(4294967297,1)", "!#VALUE!"},
        {"EXPAND(1,1E300,1E300)", "!#VALUE!"},
        {"EXPAND(1,4294967297,1)", "!#VALUE!"},
        {"MUNIT(1E10)", "!#VALUE!"},
        {"MUNIT(-1E300)", "!#VALUE!"},
        {"MUNIT(2001)", "!#VALUE!"},
        {"MMULT(SEQUENCE(2001,1),SEQUENCE(1,2000))", "!#VALUE!"},
        {"ROWS(HSTACK(SEQUENCE(2000,1000),SEQUENCE(2000,1000)))", "2000"},
        {"HSTACK(SEQUENCE(2000,1001),SEQUENCE(2000,1001))", "!#VALUE!"},
        {"VSTACK(SEQUENCE(2000,1001),SEQUENCE(2000,1001))", "!#VALUE!"},
        {"TOCOL(1,9.3E18)", "!#VALUE!"},
        {"SORT({1;2},9.3E18)", "!#VALUE!"},
        {"SORT({1;2},1,-9.3E18)", "!#VALUE!"},
    });
}

TEST(CalcDynamic, MixedTypeSortOrder) {
    run({
        {"SORT({\"a\";1;TRUE;#N/A;-2})", "{-2;1;\"a\";TRUE;#N/A}"},
        {"SORT({\"a\";1;TRUE;#N/A;-2},1,-1)", "{#N/A;TRUE;\"a\";1;-2}"},
        {"SORT(A1:B3)", "{3,_;\"a\",_;TRUE,_}"},
        {"SORT(VSTACK(B1,5,FALSE,\"\",0))", "{0;5;\"\";FALSE;_}"},  // Empty after every kind
        {"SORT({\"b\";\"A\";\"a\"})", "{\"A\";\"a\";\"b\"}"},
        {"SORT({\"b\";\"A\";\"a\"},,-1)", "{\"b\";\"A\";\"a\"}"},  // stable in both directions
        {"SORT({3,1,2;6,4,5},2,1,TRUE)", "{1,2,3;4,5,6}"},
        {"SORTBY({\"x\";\"y\";\"z\"},{3;1;2},-1)", "{\"x\";\"z\";\"y\"}"},
        {"SORTBY({\"r1\";\"r2\";\"r3\"},{1;1;0},1,{5;6;7},-1)", "{\"r3\";\"r2\";\"r1\"}"},
        {"SORTBY({1;2;3},{3;1;2},2)", "!#VALUE!"},
        {"UNIQUE({\"a\";\"A\";\"b\"})", "{\"a\";\"b\"}"},
        {"UNIQUE({1;\"1\";TRUE;\"TRUE\"})", "{1;\"1\";TRUE;\"TRUE\"}"},
        {"UNIQUE({1;1},,TRUE)", "!#CALC!"},
        {"UNIQUE({1,2,1;3,4,3},TRUE)", "{1,2;3,4}"},
        {"UNIQUE({1;2},\"yes\")", "!#VALUE!"},
        {"FILTER({1,2;3,4;5,6},{1;0;\"2\"})", "{1,2;5,6}"},
        {"FILTER({1;2},{0;0},\"none\")", "\"none\""},
        {"FILTER({1;2;3},{1;#N/A;1})", "!#N/A"},
    });
}

// The order must be a strict weak order over every kind of value, or std::stable_sort may read
// out of bounds; NaN is ordered after every other number.
TEST(CalcDynamic, KeyOrderIsAStrictWeakOrder) {
    auto grid = ArrayValue::make(1, 1, {CalcValue::number(1)});
    const std::vector<CalcValue> vals = {
        CalcValue::number(-1),        CalcValue::number(0),          CalcValue::number(std::nan("")),
        CalcValue::number(5),         CalcValue::text(""),           CalcValue::text("A"),
        CalcValue::text("a"),         CalcValue::text("b"),          CalcValue::boolean(false),
        CalcValue::boolean(true),     CalcValue::empty(),            CalcValue::error(CalcError::NA),
        CalcValue::error(CalcError::Div0), CalcValue::array(std::move(*grid)),
    };
    auto less = [](const CalcValue& a, const CalcValue& b) { return dynamic::key_order(a, b) < 0; };
    for (const auto& a : vals) {
        EXPECT_FALSE(less(a, a));
        for (const auto& b : vals) {
            EXPECT_EQ(dynamic::key_order(a, b), -dynamic::key_order(b, a));
            for (const auto& c : vals) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                const bool ab = !less(a, b) && !less(b, a), bc = !less(b, c) && !less(c, b);
                if (ab && bc) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a));  // equivalence is transitive
                }
            }
        }
    }
    EXPECT_LT(dynamic::key_order(CalcValue::number(1e308), CalcValue::number(std::nan(""))), 0);
}

TEST(CalcDynamic, RandomDrawsFollowTheGenerator) {
    dynamic::SEED.store(dynamic::SEED_START);
    EXPECT_EQ(eval_at_k1("RANDARRAY(1,3)"), "{0.762533566253962,0.878239663940871,0.655336294371856}");
    dynamic::SEED.store(dynamic::SEED_START);
    EXPECT_EQ(dynamic::next_draw(), 0.7625335662539624);
    EXPECT_EQ(dynamic::next_draw(), 0.8782396639408705);
    EXPECT_EQ(dynamic::next_draw(), 0.6553362943718561);
    // Whole numbers stay inside [min, max], also when min and max are not whole.
    for (int i = 0; i < 50; ++i) {
        const std::string got = eval_at_k1("RANDARRAY(1,1,0.5,2,TRUE)");
        EXPECT_TRUE(got == "{1}" || got == "{2}") << got;
    }
    const std::string dice = eval_at_k1("MIN(RANDARRAY(40,40,1,6,TRUE))&\",\"&MAX(RANDARRAY(40,40,1,6,TRUE))");
    EXPECT_EQ(dice, "\"1,6\"");
    EXPECT_EQ(eval_at_k1("RANDARRAY(2,2,5)"), "!#VALUE!");
    EXPECT_EQ(eval_at_k1("RANDARRAY(1,1,0.2,0.8,TRUE)"), "!#VALUE!");  // no whole number inside
    EXPECT_EQ(eval_at_k1("ROWS(RANDARRAY(2,2,,,TRUE))"), "2");
}

TEST(CalcMatrix, GridsAndTheirErrors) {
    run({
        {"SUMPRODUCT({1;TRUE;\"5\"},{2;5;7})", "7"},
        {"SUMPRODUCT({1;2},{1;2;3})", "!#VALUE!"},
        {"SUMPRODUCT({1;#N/A},{#DIV/0!;1})", "!#DIV/0!"},
        {"SUMX2MY2({\"t\";3},{2;1})", "8"},
        {"SUMX2MY2({\"t\";3},{#N/A;1})", "!#N/A"},
        {"MMULT({1,2,3;4,5,6},{1,0;0,1;1,1})", "{4,5;10,11}"},
        {"MMULT(2,3)", "{6}"},
        {"MMULT({1,\"x\"},{1;1})", "!#VALUE!"},
        {"MMULT({1,2},{1,2})", "!#VALUE!"},
        {"MDETERM({0,1;1,0})", "-1"},
        {"MDETERM({1,2;2,4})", "0"},
        {"MDETERM({1,2,3;4,5,6})", "!#VALUE!"},
        {"MINVERSE({1,2;2,4})", "!#NUM!"},
        {"MINVERSE(4)", "{0.25}"},
        {"MINVERSE({4,7;2,6})", "{0.6,-0.7;-0.2,0.4}"},
        {"TRANSPOSE({1,\"a\",#N/A})", "{1;\"a\";#N/A}"},
        {"TRANSPOSE(B1)", "{_}"},
        {"MUNIT(2.9)", "{1,0;0,1}"},
        {"ROWS(MUNIT(2000))", "2000"},
        {"MUNIT(0)", "!#VALUE!"},
        {"MUNIT({1,2})", "!#VALUE!"},
    });
}
