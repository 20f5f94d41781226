// Depreciation: SLN, SYD, DB, DDB, VDB, AMORLINC.
#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "turbo/calc/functions/financial/detail.hpp"

namespace tavro::turbo::calc::functions::financial {

namespace {

// VDB walks its periods one by one; a span longer than this is #NUM! rather than a walk of
// unbounded length.
constexpr double VDB_MAX_PERIODS = 1'000'000;

// x^k with 0^0 = 1.
double power0(double q, double k) { return k == 0 ? 1 : std::pow(q, k); }

// The declining-balance amount of period i (1-based) of a book value a at ratio q, floored at 0
// and never taking the value below the salvage b.
double declining(double a, double b, double q, double i) {
    return std::fmax(a * power0(q, i - 1) - std::fmax(a * power0(q, i), b), 0);
}

// The depreciation accumulated from period 0 to `end` (fractional ends weight the last period),
// switching to straight line over the remaining life once that gives more.
double vdb_core(double a, double b, double life, double remaining, double end, double factor) {
    const double n = std::ceil(end);
    if (n <= 0) return 0;
    const double r = factor / life;
    const double q = r >= 1 ? 0 : 1 - r;
    double left = a - b;
    const double w = end + 1 - n;
    double sum = 0;
    bool straight = false;
    double sl = 0;
    for (double i = 1; i <= n; ++i) {
        double amount;
        if (straight) {
            amount = sl;
        } else {
            const double d = declining(a, b, q, i);
            const double s = left / (remaining - (i - 1));
            if (s > d) {
                straight = true;
                sl = s;
                amount = s;
            } else {
                amount = d;
                left -= d;
            }
        }
        sum += i == n ? amount * w : amount;
    }
    return sum;
}

}  // namespace

CalcResult sln_fn(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double cost, arg_num(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(double salvage, arg_num(ctx, args[1]));
    TAVRO_ASSIGN_OR_RETURN(double life, arg_num(ctx, args[2]));
    if (life == 0) return fail(CalcError::Div0);
    return finite((cost - salvage) / life);
}

CalcResult syd_fn(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double cost, arg_num(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(double salvage, arg_num(ctx, args[1]));
    TAVRO_ASSIGN_OR_RETURN(double life, arg_num(ctx, args[2]));
    TAVRO_ASSIGN_OR_RETURN(double per, arg_num(ctx, args[3]));
    if (life < per || salvage < 0 || life <= 0 || per < 1) return fail(CalcError::Num);
    return finite((cost - salvage) * (life - per + 1) / (life * (life + 1) * 0.5));
}

CalcResult db_fn(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double cost, arg_num(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(double salvage, arg_num(ctx, args[1]));
    TAVRO_ASSIGN_OR_RETURN(double life, arg_num(ctx, args[2]));
    TAVRO_ASSIGN_OR_RETURN(double period, arg_num(ctx, args[3]));
    TAVRO_ASSIGN_OR_RETURN(double month, opt_num(ctx, args, 4, 12));
    month = std::trunc(month);
    const double p = std::trunc(period);
    if (cost < salvage || cost <= 0 || salvage < 0 || life <= 0 || p < 1 || month < 1 || month > 12)
        return fail(CalcError::Num);
    const double rate = std::round((1 - std::pow(salvage / cost, 1 / life)) * 1000) / 1000;
    if (p > std::trunc(life) + 1) return CalcValue::number(0);
    const double first = cost * rate * month / 12;
    if (p == 1) return finite(std::fmax(first, 0));
    // After year 1 each year takes `rate` of what is left, so the value left before year p is
    // (cost - first) (1 - rate)^(p - 2): a closed form, whatever the life.
    double amount = rate * (cost - first) * std::pow(1 - rate, p - 2);
    if (p > life) amount = amount * (12 - month) / 12;
    return finite(std::fmax(amount, 0));
}

CalcResult ddb_fn(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double cost, arg_num(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(double salvage, arg_num(ctx, args[1]));
    TAVRO_ASSIGN_OR_RETURN(double life, arg_num(ctx, args[2]));
    TAVRO_ASSIGN_OR_RETURN(double period, arg_num(ctx, args[3]));
    TAVRO_ASSIGN_OR_RETURN(double factor, opt_num(ctx, args, 4, 2));
    const double p = std::trunc(period);
    if (life < p || p < 1 || cost < salvage || cost < 0 || salvage < 0 || life <= 0 || factor <= 0)
        return fail(CalcError::Num);
    double r = factor / life;
    double before;
    if (r >= 1) {
        r = 1;
        before = p == 1 ? cost : 0;
    } else {
        before = cost * std::pow(1 - r, p - 1);
    }
    const double amount = before - std::fmax(cost * std::pow(1 - r, p), salvage);
    return finite(std::fmax(amount, 0));
}

CalcResult vdb_fn(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double cost, arg_num(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(double salvage, arg_num(ctx, args[1]));
    TAVRO_ASSIGN_OR_RETURN(double life, arg_num(ctx, args[2]));
    TAVRO_ASSIGN_OR_RETURN(double start, arg_num(ctx, args[3]));
    TAVRO_ASSIGN_OR_RETURN(double end, arg_num(ctx, args[4]));
    TAVRO_ASSIGN_OR_RETURN(double factor, opt_num(ctx, args, 5, 2));
    TAVRO_ASSIGN_OR_RETURN(double no_switch_num, opt_num(ctx, args, 6, 0));
    const bool no_switch = no_switch_num != 0;
    if (life < end || end < start || start < 0 || cost < 0 || salvage < 0 || life < 0 || factor < 0)
        return fail(CalcError::Num);
    if (life == 0 && start == 0 && end == 0) return fail(CalcError::Div0);
    if (cost < salvage) {
        if (no_switch || start >= 1) return CalcValue::number(0);
        return finite(-std::fmin(salvage - cost, (salvage - cost) * (end - start)));
    }
    if (std::ceil(end) > VDB_MAX_PERIODS) return fail(CalcError::Num);
    if (!no_switch) {
        const double before = vdb_core(cost, salvage, life, life, start, factor);
        return finite(vdb_core(cost - before, salvage, life, life - start, end - start, factor));
    }
    const double lo = std::floor(start), hi = std::ceil(end);
    if (hi < lo + 1) return CalcValue::number(0);
    const double r = factor / life;
    const double q = r >= 1 ? 0 : 1 - r;
    const double w1 = std::fmin(end, lo + 1) - start;
    const double w2 = end + 1 - hi;
    double sum = 0;
    for (double k = lo + 1; k <= hi; ++k) {
        const double amount = declining(cost, salvage, q, k);
        const double weight = k == lo + 1 ? w1 : k == hi ? w2 : 1;
        sum += amount * weight;
    }
    return finite(sum);
}

CalcResult amorlinc_fn(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double cost, arg_num(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(double purchased, arg_num(ctx, args[1]));
    TAVRO_ASSIGN_OR_RETURN(double first_period, arg_num(ctx, args[2]));
    TAVRO_ASSIGN_OR_RETURN(double salvage, arg_num(ctx, args[3]));
    TAVRO_ASSIGN_OR_RETURN(double period, arg_num(ctx, args[4]));
    TAVRO_ASSIGN_OR_RETURN(double rate, arg_num(ctx, args[5]));
    TAVRO_ASSIGN_OR_RETURN(double basis_num, opt_num(ctx, args, 6, 0));
    TAVRO_ASSIGN_OR_RETURN(int basis, basis_of(basis_num));
    const int64_t d1 = whole_serial(purchased), d2 = whole_serial(first_period);
    if (cost < salvage || cost <= 0 || salvage < 0 || d1 > d2 || period < 0 || rate <= 0 || basis == 2)
        return fail(CalcError::Num);
    const double per = period > 1 ? std::floor(period) : std::ceil(period);
    const double annual = cost * rate;
    const double frac =
        static_cast<double>(day_count(basis, ctx.date1904, d1, d2)) / days_in_year(basis, ctx.date1904, d1, d2);
    const double last = std::ceil((cost - salvage) / annual - frac);
    if (last < 0) return CalcValue::number(0);
    if (per == 0) return finite(annual * frac);
    if (per == last) return finite(cost - salvage - annual * (last + frac - 1));
    if (per > last) return CalcValue::number(0);
    return finite(annual);
}

}  // namespace tavro::turbo::calc::functions::financial
