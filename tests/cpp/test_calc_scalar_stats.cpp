// Decimal rounding, the random generator and the order-statistic kernels shared by the
// statistical functions and AGGREGATE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "turbo/calc/eval/eval.hpp"
#include "turbo/calc/functions/math/scalar.hpp"
#include "turbo/calc/functions/statistical/statistical.hpp"
#include "turbo/calc/parser/parser.hpp"
#include "turbo/calc/python_api/context_grid.hpp"

using namespace tavro::turbo::calc;
namespace math = functions::math;
namespace statf = functions::statistical;
using value::CalcError;

TEST(CalcScalar, RoundsTheDecimalForm) {
    using M = functions::RoundMode;
    struct Case {
        double x;
        int64_t digits;
        M mode;
        double want;
    };
    const Case cases[] = {
        {1.005, 2, M::Nearest, 1.01},        // 1.005 x 100 is 100.49999999999999 in binary
        {2.675, 2, M::Nearest, 2.68},
        {2.5, 0, M::Nearest, 3},
        {-2.5, 0, M::Nearest, -3},
        {0.49999999999999994, 0, M::Nearest, 1},  // shows as 0.5
        {1234.5678, -2, M::Nearest, 1200},
        {0.1 + 0.2, 1, M::Up, 0.3},          // 0.30000000000000004 shows as 0.3
        {-3.2, 0, M::Up, -4},
        {-0.001, 2, M::Up, -0.01},
        {0.001, 0, M::Up, 1},
        {-3.8, 0, M::Down, -3},
        {4.35 * 100, 0, M::Down, 435},       // 434.99999999999994 shows as 435
        {0.1 + 0.2, 16, M::Down, 0.3},
        {5, -400, M::Up, 0},                 // every place value beyond the double range
        {5, -308, M::Up, 1e308},
        {1e300, 10, M::Nearest, 1e300},
        {123456789012345.67, 1, M::Nearest, 123456789012346},
        {1e-320, 322, M::Nearest, 1e-320},   // subnormals keep their digits
    };
    for (const Case& c : cases) {
        const auto r = functions::round_decimal(c.x, c.digits, c.mode);
        ASSERT_TRUE(r.has_value()) << c.x << " " << c.digits;
        EXPECT_EQ(*r, c.want) << c.x << " " << c.digits << " mode " << int(c.mode);
    }
    // Rounding up past the largest double does not fit.
    EXPECT_FALSE(functions::round_decimal(1.75e308, -307, M::Up).has_value());
    EXPECT_EQ(functions::to_15_digits(0.30000000000000004), 0.3);
    EXPECT_EQ(functions::to_15_digits(-2.9999999999999996), -3.0);
    EXPECT_EQ(functions::to_15_digits(0.1), 0.1);
}

TEST(CalcScalar, DrawsAreUniformAndDistinctAcrossThreads) {
    // Ten buckets of 20,000 draws each: every bucket within 5 % of its share.
    constexpr int DRAWS = 200'000;
    int buckets[10] = {};
    for (int i = 0; i < DRAWS; ++i) {
        const double u = math::draw();
        ASSERT_TRUE(u >= 0 && u < 1);
        ++buckets[static_cast<int>(u * 10)];
    }
    for (int b : buckets) EXPECT_NEAR(b, DRAWS / 10, DRAWS / 200);
    // Concurrent draws never repeat a state.
    std::vector<std::vector<double>> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&s] {
            for (int i = 0; i < 5000; ++i) s.push_back(math::draw());
        });
    for (auto& t : threads) t.join();
    std::set<double> all;
    for (const auto& s : seen) all.insert(s.begin(), s.end());
    EXPECT_EQ(all.size(), 20'000u);
}

TEST(CalcStatistical, OrderKernels) {
    const std::vector<double> s = {1, 2, 3, 4};
    struct Case {
        bool exclusive;
        double k;
        double want;  // NaN: #NUM!
    };
    const Case cases[] = {
        {false, 0.5, 2.5}, {false, 1, 4}, {false, 0, 1}, {false, 1.01, NAN}, {false, -0.01, NAN},
        {true, 0.5, 2.5},  {true, 0.2, 1}, {true, 0.8, 4}, {true, 0.19, NAN}, {true, 0.81, NAN},
    };
    for (const Case& c : cases) {
        const auto r = c.exclusive ? functions::percentile_exc_sorted(s, c.k) : functions::percentile_inc_sorted(s, c.k);
        if (std::isnan(c.want)) {
            ASSERT_FALSE(r.has_value()) << c.k;
            EXPECT_EQ(r.error(), CalcError::Num);
        } else {
            ASSERT_TRUE(r.has_value()) << c.k;
            EXPECT_EQ(r->as_number(), c.want) << c.k << (c.exclusive ? " exc" : " inc");
        }
    }
    EXPECT_FALSE(functions::percentile_exc_sorted({}, 0.5).has_value());

    // Modes: first-occurrence order; 0 and -0 are one value (a cell cannot tell them apart).
    const std::vector<double> xs = {3, 1, 1, 3, 2};
    EXPECT_EQ(functions::most_frequent(xs, false), std::vector<double>({3}));
    EXPECT_EQ(functions::most_frequent(xs, true), std::vector<double>({3, 1}));
    EXPECT_EQ(functions::most_frequent(std::vector<double>{0.0, -0.0, 1.0}, false), std::vector<double>({0.0}));
    EXPECT_FALSE(functions::most_frequent({}, true).has_value());

    EXPECT_EQ(functions::median_of({3, 1, 2})->as_number(), 2);
    EXPECT_EQ(functions::median_of({4, 1, 2, 3})->as_number(), 2.5);
    EXPECT_EQ(functions::median_of({}).error(), CalcError::Num);
    EXPECT_DOUBLE_EQ(functions::squared_deviations(std::vector<double>{2, 4, 4, 4, 5, 5, 7, 9}), 32);
}

// Arguments at the ends of the double range: every answer is a finite number, a text, an
// array or an error value (never an infinity, never undefined behaviour).
TEST(CalcScalar, ExtremeArgumentsGiveFiniteAnswersOrErrors) {
    python_api::ContextGrid g;
    for (uint32_t r = 0; r < 4; ++r) g.set(r, 0, value::CalcValue::number(r + 1.0));
    const char* formulas[] = {
        "=ROUND(5,-1E10)", "=ROUND(5,1E10)", "=ROUNDUP(9E307,-308)", "=ROUNDUP(1.75E308,-307)",
        "=ROUNDDOWN(-1E-320,400)", "=TRUNC(1E308,-2147483648)", "=FACT(1E308)", "=FACTDOUBLE(1E308)",
        "=COMBIN(1E308,5E307)", "=COMBINA(1E308,1E308)", "=PERMUT(1E308,1E300)", "=PERMUTATIONA(1E308,2)",
        "=MULTINOMIAL(1E308,1E308)", "=GCD(1E308,3)", "=LCM(1E308,3)", "=LCM(2^1000,3^600)",
        "=RANDBETWEEN(-1E308,1E308)", "=RANDBETWEEN(-1E16,1E16)", "=BASE(2^53-1,2,255)", "=BASE(2^53-1,36,1E300)",
        "=ROMAN(3999,4)", "=ROMAN(1E300)", "=DECIMAL(\"ZZZZZZZZZZZZZZZZZZZZ\",36)", "=MOD(-1E-300,1E300)",
        "=MOD(1E308,-1E-308)", "=QUOTIENT(1E308,1E-308)", "=EVEN(1E308)", "=ODD(-1E308)",
        "=CEILING(1E308,1E-308)", "=FLOOR.MATH(-1E308,1E-308,1)", "=MROUND(1E-308,1E308)", "=ATAN2(1E-320,1E-320)",
        "=SERIESSUM(1E308,1E308,1E308,A1:A4)", "=LARGE(A1:A4,1E300)", "=SMALL(A1:A4,-1E300)",
        "=PERCENTILE.EXC(A1:A4,1E300)", "=QUARTILE(A1:A4,1E300)", "=PERCENTRANK.INC(A1:A4,2,1E300)",
        "=PERCENTRANK.EXC(A1:A4,2,-1E300)", "=TRIMMEAN(A1:A4,1E-300)", "=RANK.AVG(1,A1:A4,1E300)",
        "=FREQUENCY(A1:A4,{1E308,-1E308,0})", "=MODE.MULT(A1:A4,A1:A4)", "=KURT(1E300,-1E300,1,2)",
        "=SKEW(1E200,1,2)", "=VAR.S(1E300,-1E300)", "=GEOMEAN(1E300,1E300)", "=HARMEAN(1E-320,1)",
    };
    for (const char* f : formulas) {
        auto tree = parser::parse_formula(f);
        ASSERT_TRUE(tree.has_value()) << f;
        const functions::EvalContext ctx{g, 0, 0, 0, false, nullptr};
        const value::CalcResult r = eval::eval_depth(*tree, ctx, 0);
        if (r && r->is_number()) {
            EXPECT_TRUE(std::isfinite(r->as_number())) << f;
        }
    }
}

namespace {

value::CalcValue column(std::vector<value::CalcValue> cells) {
    const auto rows = static_cast<uint32_t>(cells.size());
    return value::CalcValue::array(*value::ArrayValue::make(rows, 1, std::move(cells)));
}

functions::FuncArg arg(value::CalcValue v) { return functions::FuncArg{functions::FuncArg::Value{std::move(v)}}; }

// Answers with its argument count and whether the last argument is TRUE.
value::CalcResult count_args(const functions::EvalContext&, std::span<const functions::FuncArg> args) {
    const auto& last = std::get<functions::FuncArg::Value>(args.back().form).value;
    return value::CalcValue::number(static_cast<double>(args.size()) * (last.is_bool() && last.as_bool() ? 1 : -1));
}

}  // namespace

TEST(CalcStatistical, ArgumentHelpers) {
    using value::CalcValue;
    python_api::ContextGrid g;
    const functions::EvalContext ctx{g, 0, 0, 0, false, nullptr};
    // Pairs: only positions where both cells are numbers; shapes must agree.
    const functions::FuncArg xy[] = {
        arg(column({CalcValue::number(1), CalcValue::text("a"), CalcValue::number(3)})),
        arg(column({CalcValue::number(4), CalcValue::number(5), CalcValue::empty()})),
    };
    const auto p = statf::pair_arrays(ctx, xy);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, std::vector<double>{1});
    EXPECT_EQ(p->y, std::vector<double>{4});
    const functions::FuncArg mismatched[] = {arg(column({CalcValue::number(1)})),
                                             arg(column({CalcValue::number(1), CalcValue::number(2)}))};
    EXPECT_EQ(statf::pair_arrays(ctx, mismatched).error(), CalcError::NA);
    // An Error cell of the first grid wins over one of the second at the same position.
    const functions::FuncArg errors[] = {arg(column({CalcValue::error(CalcError::Div0)})),
                                         arg(column({CalcValue::error(CalcError::NA)}))};
    EXPECT_EQ(statf::pair_arrays(ctx, errors).error(), CalcError::Div0);
    // A scalar Error fails array_arg but sits in range_array's grid.
    EXPECT_EQ(statf::array_arg(ctx, arg(CalcValue::error(CalcError::Num))).error(), CalcError::Num);
    EXPECT_TRUE(functions::range_array(ctx, arg(CalcValue::error(CalcError::Num))).has_value());
    // Plain and A-variant collection over the same cells.
    const functions::FuncArg mixed[] = {
        arg(column({CalcValue::number(1), CalcValue::text("abc"), CalcValue::boolean(true), CalcValue::empty()})),
        arg(CalcValue::text("12"))};
    EXPECT_EQ(*statf::collect_numbers(ctx, mixed, false), (std::vector<double>{1, 12}));
    EXPECT_EQ(*statf::collect_numbers(ctx, mixed, true), (std::vector<double>{1, 0, 1, 12}));
    EXPECT_EQ(statf::collect_numbers(ctx, std::span(mixed).subspan(0, 1), false).value().size(), 1u);
    const functions::FuncArg typed_text[] = {arg(CalcValue::text("abc"))};
    EXPECT_EQ(statf::collect_numbers(ctx, typed_text, false).error(), CalcError::Value);
    // The forwarded call sees one more argument, the flag.
    const functions::FuncArg two[] = {arg(CalcValue::number(1)), arg(CalcValue::number(2))};
    EXPECT_EQ(statf::with_cumulative(ctx, two, true, &count_args)->as_number(), 3);
    EXPECT_EQ(statf::with_cumulative(ctx, two, false, &count_args)->as_number(), -3);
}
