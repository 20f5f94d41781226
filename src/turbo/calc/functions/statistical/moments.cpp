// Moments and dispersion: A-variant mean and extremes, variance and standard deviation,
// AVEDEV, DEVSQ, skewness, kurtosis, geometric and harmonic means, STANDARDIZE, COUNTBLANK.
#include <cmath>
#include <variant>

#include "base/result.hpp"
#include "turbo/calc/functions/args.hpp"
#include "turbo/calc/functions/statistical/statistical.hpp"

namespace tavro::turbo::calc::functions::statistical {

namespace {

double sum_of(std::span<const double> xs) noexcept {
    double s = 0;
    for (double x : xs) s += x;
    return s;
}

// Variance kernels: the sample forms need two numbers, the population forms one (#DIV/0!).
template <bool Sample, bool Root>
CalcResult variance(const EvalContext& ctx, std::span<const FuncArg> args, bool a_variant) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, a_variant));
    const std::size_t need = Sample ? 2 : 1;
    if (xs.size() < need) return std::unexpected(CalcError::Div0);
    const double v = squared_deviations(xs) / static_cast<double>(xs.size() - (Sample ? 1 : 0));
    return finite_number(Root ? std::sqrt(v) : v);
}

template <bool Largest>
CalcResult extreme_a(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, true));
    if (xs.empty()) return CalcValue::number(0);
    double best = xs.front();
    for (double x : xs)
        if (std::isnan(best) || (Largest ? x > best : x < best)) best = x;
    return CalcValue::number(best);
}

// The sum of power(z) over the standardized values z = (x - mean) / s (sample deviation s);
// #DIV/0! with fewer than `need` numbers or no spread.
template <class Power>
std::expected<double, CalcError> standardized_sum(std::span<const double> xs, std::size_t need, Power power) {
    if (xs.size() < need) return std::unexpected(CalcError::Div0);
    const Running r = running_moments(xs);
    const double var = r.m2 / static_cast<double>(xs.size() - 1);
    if (var == 0) return std::unexpected(CalcError::Div0);
    const double s = std::sqrt(var);
    double sum = 0;
    for (double x : xs) sum += power((x - r.mean) / s);
    return sum;
}

}  // namespace


CalcResult averagea(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, true));
    if (xs.empty()) return std::unexpected(CalcError::Div0);
    return finite_number(sum_of(xs) / static_cast<double>(xs.size()));
}
CalcResult maxa(const EvalContext& ctx, std::span<const FuncArg> args) { return extreme_a<true>(ctx, args); }
CalcResult mina(const EvalContext& ctx, std::span<const FuncArg> args) { return extreme_a<false>(ctx, args); }

CalcResult var_s(const EvalContext& ctx, std::span<const FuncArg> args) { return variance<true, false>(ctx, args, false); }
CalcResult vara(const EvalContext& ctx, std::span<const FuncArg> args) { return variance<true, false>(ctx, args, true); }
CalcResult var_p(const EvalContext& ctx, std::span<const FuncArg> args) { return variance<false, false>(ctx, args, false); }
CalcResult varpa(const EvalContext& ctx, std::span<const FuncArg> args) { return variance<false, false>(ctx, args, true); }
CalcResult stdev_s(const EvalContext& ctx, std::span<const FuncArg> args) { return variance<true, true>(ctx, args, false); }
CalcResult stdeva(const EvalContext& ctx, std::span<const FuncArg> args) { return variance<true, true>(ctx, args, true); }
CalcResult stdev_p(const EvalContext& ctx, std::span<const FuncArg> args) { return variance<false, true>(ctx, args, false); }
CalcResult stdevpa(const EvalContext& ctx, std::span<const FuncArg> args) { return variance<false, true>(ctx, args, true); }

CalcResult devsq(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, false));
    if (xs.empty()) return std::unexpected(CalcError::Num);
    const double mean = sum_of(xs) / static_cast<double>(xs.size());
    double s = 0;
    for (double x : xs) s += (x - mean) * (x - mean);
    return finite_number(s);
}

CalcResult avedev(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, false));
    if (xs.empty()) return std::unexpected(CalcError::Num);
    const double n = static_cast<double>(xs.size());
    const double mean = sum_of(xs) / n;
    double s = 0;
    for (double x : xs) s += std::fabs(x - mean);
    return finite_number(s / n);
}

CalcResult skew(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, false));
    TAVRO_ASSIGN_OR_RETURN(double s3, standardized_sum(xs, 3, [](double z) { return z * (z * z); }));
    const double n = static_cast<double>(xs.size());
    return finite_number(n / ((n - 1) * (n - 2)) * s3);
}

CalcResult skew_p(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, false));
    if (xs.size() < 3) return std::unexpected(CalcError::Div0);
    const double n = static_cast<double>(xs.size());
    const double mean = sum_of(xs) / n;
    double m2 = 0, m3 = 0;
    for (double x : xs) {
        const double d = x - mean;
        m2 += d * d;
        m3 += d * (d * d);
    }
    const double v = m2 / n;
    if (v == 0) return std::unexpected(CalcError::Div0);
    const double sigma = std::sqrt(v);
    return finite_number((m3 / n) / (sigma * (sigma * sigma)));
}

CalcResult kurt(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, false));
    TAVRO_ASSIGN_OR_RETURN(double s4, standardized_sum(xs, 4, [](double z) { return (z * z) * (z * z); }));
    const double n = static_cast<double>(xs.size());
    return finite_number((n + 1) * n / ((n - 3) * ((n - 1) * (n - 2))) * s4 +
                  (n - 1) * ((n - 1) * -3.0) / ((n - 2) * (n - 3)));
}

CalcResult geomean(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, false));
    if (xs.empty()) return std::unexpected(CalcError::Num);
    double s = 0;
    for (double x : xs) {
        if (!(x > 0)) return std::unexpected(CalcError::Num);
        s += std::log(x);
    }
    return finite_number(std::exp(s / static_cast<double>(xs.size())));
}

CalcResult harmean(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::vector<double> xs, collect_numbers(ctx, args, false));
    if (xs.empty()) return std::unexpected(CalcError::Num);
    double s = 0;
    for (double x : xs) {
        if (!(x > 0)) return std::unexpected(CalcError::Num);
        s += 1 / x;
    }
    return finite_number(static_cast<double>(xs.size()) / s);
}

CalcResult standardize(const EvalContext& ctx, std::span<const FuncArg> args) {
    double v[3] = {};
    for (int i = 0; i < 3; ++i) {
        TAVRO_ASSIGN_OR_RETURN(v[i], functions::number_arg(ctx, args[i]));
    }
    if (!(v[2] > 0)) return std::unexpected(CalcError::Num);
    return finite_number((v[0] - v[1]) / v[2]);
}

// Blank places: Empty cells and empty texts. Error cells of areas and referenced cells are
// not blank and never fail; an Error value written into the formula fails.
CalcResult countblank(const EvalContext& ctx, std::span<const FuncArg> args) {
    auto blank = [](const CalcValue& c) { return c.is_empty() || (c.is_text() && c.as_text().empty()); };
    double n = 0;
    for (const FuncArg& arg : args) {
        if (const auto sparse = sparse_area(ctx, arg)) {
            n += static_cast<double>(sparse->area_cells);
            for (const StoredCell& c : sparse->cells) n -= !blank(c.value);
            continue;
        }
        TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.held_value(ctx));
        if (v.is_array()) {
            const value::ArrayValue& g = v.as_array();
            for (const CalcValue& c : g.cells()) n += blank(c);
            // A reference read only up to the cells held: the rest of it is blank.
            if (const auto& p = g.placement()) n += static_cast<double>(uint64_t{p->rows} * p->cols - g.cells().size());
            continue;
        }
        if (v.is_error() && !std::holds_alternative<FuncArg::Ref>(arg.form)) return std::unexpected(v.as_error());
        n += blank(v);
    }
    return CalcValue::number(n);
}

}  // namespace tavro::turbo::calc::functions::statistical
