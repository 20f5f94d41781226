// Working days: WORKDAY, NETWORKDAYS and their .INTL forms, with the weekend and holiday
// arguments. Counts work per weekday position and offsets jump whole weeks, so neither grows
// with the number of days.
#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/datetime/datetime.hpp"
#include "turbo/calc/functions/datetime/detail.hpp"

namespace tavro::turbo::calc::functions::datetime {

using namespace detail;

namespace {

// The whole-day count of a WORKDAY call may not pass this in magnitude.
constexpr double MAX_WORKDAYS = 1'000'000'000;

bool is_working(const WeekendMask& mask, int64_t n, bool date1904) noexcept {
    return !mask[static_cast<std::size_t>(weekday_monday(n, date1904))];
}

// Working weekdays (holidays not subtracted) in [lo, hi].
int64_t working_weekdays(int64_t lo, int64_t hi, const WeekendMask& mask, bool date1904) noexcept {
    if (hi < lo) return 0;
    const int64_t w0 = weekday_monday(lo, date1904);
    int64_t count = 0;
    for (int64_t p = 0; p < 7; ++p) {
        if (mask[static_cast<std::size_t>(p)]) continue;
        const int64_t f = lo + floor_mod(p - w0, 7);
        if (f <= hi) count += (hi - f) / 7 + 1;
    }
    return count;
}

// `m` moved by k >= 1 working weekdays in direction dir (+1 or -1): whole weeks first, then
// at most one week of single days.
int64_t advance(int64_t m, int64_t k, int dir, const WeekendMask& mask, int64_t per_week, bool date1904) noexcept {
    const int64_t weeks = (k - 1) / per_week;
    m += dir * 7 * weeks;
    int64_t left = k - per_week * weeks;
    while (left > 0) {
        m += dir;
        if (is_working(mask, m, date1904)) --left;
    }
    return m;
}

// Holidays in [lo, hi] falling on working weekdays; `working` holds only those, sorted.
int64_t holidays_in(std::span<const int64_t> working, int64_t lo, int64_t hi) noexcept {
    if (hi < lo) return 0;
    const auto a = std::lower_bound(working.begin(), working.end(), lo);
    const auto b = std::upper_bound(a, working.end(), hi);
    return b - a;
}

std::expected<CalcValue, CalcError> arg_value(const EvalContext& ctx, const FuncArg* arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg->value(ctx));
    if (v.is_error()) return std::unexpected(v.as_error());
    return v;
}

// A date argument of the working-day functions: a serial in 0..greatest, whole.
std::expected<int64_t, CalcError> read_working_date(const EvalContext& ctx, std::span<const FuncArg> args,
                                                    std::size_t i) {
    TAVRO_ASSIGN_OR_RETURN(double x, read_date(ctx, args, i));
    return checked_serial(x, ctx.date1904);
}

const FuncArg* opt_arg(std::span<const FuncArg> args, std::size_t i) { return i < args.size() ? &args[i] : nullptr; }

struct WorkWeek {
    WeekendMask mask = SAT_SUN;
    std::vector<int64_t> holidays;
};

// The weekend (the .INTL forms' third argument) and the holidays (the last argument), in order.
std::expected<WorkWeek, CalcError> read_work_week(const EvalContext& ctx, std::span<const FuncArg> args, bool intl) {
    WorkWeek out;
    if (intl) {
        TAVRO_ASSIGN_OR_RETURN(out.mask, weekend_mask_arg(ctx, opt_arg(args, 2)));
    }
    TAVRO_ASSIGN_OR_RETURN(out.holidays, collect_holidays(ctx, opt_arg(args, intl ? 3 : 2)));
    return out;
}

CalcResult workday_impl(const EvalContext& ctx, std::span<const FuncArg> args, bool intl) {
    TAVRO_ASSIGN_OR_RETURN(int64_t start, read_working_date(ctx, args, 0));
    TAVRO_ASSIGN_OR_RETURN(double days, read_number(ctx, args, 1));
    TAVRO_ASSIGN_OR_RETURN(WorkWeek week, read_work_week(ctx, args, intl));
    const double whole = std::trunc(days);
    if (std::fabs(whole) > MAX_WORKDAYS) return std::unexpected(CalcError::Num);
    TAVRO_ASSIGN_OR_RETURN(int64_t out, workday_add(start, static_cast<int64_t>(whole), week.holidays, week.mask,
                                                    ctx.date1904, ctx.date1904 ? 0 : 1, max_serial(ctx.date1904)));
    return CalcValue::number(static_cast<double>(out));
}

CalcResult networkdays_impl(const EvalContext& ctx, std::span<const FuncArg> args, bool intl) {
    TAVRO_ASSIGN_OR_RETURN(int64_t a, read_working_date(ctx, args, 0));
    TAVRO_ASSIGN_OR_RETURN(int64_t b, read_working_date(ctx, args, 1));
    TAVRO_ASSIGN_OR_RETURN(WorkWeek week, read_work_week(ctx, args, intl));
    const int64_t lo = std::min(a, b), hi = std::max(a, b);
    int64_t count = working_weekdays(lo, hi, week.mask, ctx.date1904);
    for (int64_t h : week.holidays)
        if (h >= lo && h <= hi && is_working(week.mask, h, ctx.date1904)) --count;
    return CalcValue::number(static_cast<double>(b < a ? -count : count));
}

}  // namespace

std::expected<WeekendMask, CalcError> weekend_mask_arg(const EvalContext& ctx, const FuncArg* arg) {
    if (!arg) return SAT_SUN;
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg_value(ctx, arg));
    WeekendMask mask{};
    if (v.is_text()) {
        const std::string_view s = v.as_text();
        if (s.size() != 7) return std::unexpected(CalcError::Value);
        for (std::size_t i = 0; i < 7; ++i) {
            if (s[i] != '0' && s[i] != '1') return std::unexpected(CalcError::Value);
            mask[i] = s[i] == '1';
        }
        // Seven weekend days are a valid week without working days: NETWORKDAYS.INTL counts 0,
        // WORKDAY.INTL finds no day to move to.
        return mask;
    }
    if (!v.is_number()) return std::unexpected(CalcError::Value);
    const double x = std::trunc(v.as_number());
    // Codes 1..7 are two days: Saturday-Sunday, Sunday-Monday, ... Friday-Saturday; 11..17 one
    // day: Sunday, Monday, ... Saturday (Monday-based positions).
    if (x >= 1 && x <= 7) {
        const auto c = static_cast<std::size_t>(x);
        mask[(c + 4) % 7] = true;
        mask[(c + 5) % 7] = true;
        return mask;
    }
    if (x >= 11 && x <= 17) {
        mask[(static_cast<std::size_t>(x) - 11 + 6) % 7] = true;
        return mask;
    }
    // A number that names no weekend (0, 8, 18, ...) is out of the function's domain.
    return std::unexpected(CalcError::Num);
}

std::expected<std::vector<int64_t>, CalcError> collect_holidays(const EvalContext& ctx, const FuncArg* arg) {
    std::vector<int64_t> out;
    if (!arg) return out;
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg_value(ctx, arg));
    // One holiday: a serial, or in an array written in the formula a text that reads as a date
    // ({"2006-01-16"}); a cell holding text is no holiday (#VALUE!).
    const bool from_cells = !std::holds_alternative<FuncArg::Value>(arg->form);
    auto add = [&](const CalcValue& c) -> std::optional<CalcError> {
        if (c.is_empty()) return std::nullopt;
        if (c.is_error()) return c.as_error();
        if (c.is_number()) {
            out.push_back(whole_day(c.as_number()));
            return std::nullopt;
        }
        if (!c.is_text() || from_cells) return CalcError::Value;
        const auto r = coerce::read_text_number(c.as_text(), ctx.date1904);
        if (!r || r->kind == coerce::TextNumber::Kind::Time || !std::isfinite(r->value)) return CalcError::Value;
        out.push_back(whole_day(r->value));
        return std::nullopt;
    };
    if (v.is_array()) {
        for (const CalcValue& c : v.as_array().cells())
            if (std::optional<CalcError> e = add(c)) return std::unexpected(*e);
    } else if (std::optional<CalcError> e = add(v)) {
        return std::unexpected(*e);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::expected<int64_t, CalcError> workday_add(int64_t start, int64_t days, std::span<const int64_t> holidays,
                                              const WeekendMask& mask, bool date1904, int64_t lower, int64_t upper) {
    if (days == 0) return start;
    const int64_t per_week = std::count(mask.begin(), mask.end(), false);
    if (per_week == 0) return std::unexpected(CalcError::Value);
    // Only holidays on working weekdays can move the result.
    std::vector<int64_t> working;
    for (int64_t h : holidays)
        if (is_working(mask, h, date1904)) working.push_back(h);
    const int dir = days > 0 ? 1 : -1;
    const int64_t n = days > 0 ? days : -days;
    int64_t m = advance(start, n, dir, mask, per_week, date1904);
    // Each round pushes m past the holidays met so far; m only moves away from start, and every
    // round passes at least one more holiday, so the rounds end.
    for (;;) {
        if (m < lower || m > upper) return std::unexpected(CalcError::Num);
        const int64_t lo = dir > 0 ? start + 1 : m;
        const int64_t hi = dir > 0 ? m : start - 1;
        const int64_t w = working_weekdays(lo, hi, mask, date1904);
        const int64_t h = holidays_in(working, lo, hi);
        if (w - h == n) return m;
        m = advance(m, n + h - w, dir, mask, per_week, date1904);
    }
}

CalcResult workday(const EvalContext& ctx, std::span<const FuncArg> args) { return workday_impl(ctx, args, false); }

CalcResult workday_intl(const EvalContext& ctx, std::span<const FuncArg> args) { return workday_impl(ctx, args, true); }

CalcResult networkdays(const EvalContext& ctx, std::span<const FuncArg> args) {
    return networkdays_impl(ctx, args, false);
}

CalcResult networkdays_intl(const EvalContext& ctx, std::span<const FuncArg> args) {
    return networkdays_impl(ctx, args, true);
}

}  // namespace tavro::turbo::calc::functions::datetime
