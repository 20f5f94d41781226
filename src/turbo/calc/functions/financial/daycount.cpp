// Day-count bases, the coupon lattice and the coupon functions COUPDAYS, COUPDAYBS, COUPDAYSNC,
// COUPNUM, COUPNCD and COUPPCD.
//
// The lattice of a bond is maturity minus whole multiples of 12 / frequency months, each date
// taken from maturity directly: a maturity on a month end keeps every coupon on a month end
// (31 August, 28 February, 31 August), and one on the 30th comes back to the 30th after a
// February. Finding a coupon date is arithmetic on month numbers, not a walk.
#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "turbo/calc/functions/serial.hpp"
#include "turbo/calc/functions/financial/detail.hpp"

namespace tavro::turbo::calc::functions::financial {


namespace {

constexpr int64_t CLAMP = functions::SERIAL_CLAMP;

functions::CivilDate civil(int64_t serial, bool date1904) { return functions::serial_to_civil(date1904, static_cast<double>(serial)); }

bool is_month_end(const functions::CivilDate& c, bool date1904) {
    return c.day == functions::month_length(c.year, c.month, date1904);
}

// The months from the start of year 0 to the date's month.
int64_t month_index(const functions::CivilDate& c) { return c.year * 12 + c.month - 1; }

}  // namespace

int64_t lattice_date(int64_t anchor, int64_t k, int frequency, bool date1904) {
    return add_coupon_months(anchor, -k * (12 / frequency), date1904);
}

// The smallest k with lattice(anchor, k) on or before `date`. The month arithmetic gives k to
// within one step; the checks settle it.
int64_t lattice_index(int64_t date, int64_t anchor, int frequency, bool date1904) {
    const int step = 12 / frequency;
    const int64_t months = month_index(civil(anchor, date1904)) - month_index(civil(date, date1904));
    int64_t k = months >= 0 ? (months + step - 1) / step : -((-months) / step);
    while (lattice_date(anchor, k, frequency, date1904) > date) ++k;
    while (lattice_date(anchor, k - 1, frequency, date1904) <= date) --k;
    return k;
}

int64_t whole_serial(double x) {
    const double t = std::trunc(x);
    if (!(t > -CLAMP)) return -CLAMP;  // NaN clamps low too
    if (t > CLAMP) return CLAMP;
    return static_cast<int64_t>(t);
}

std::expected<int64_t, CalcError> lattice_serial(double x, bool date1904) {
    return functions::checked_serial(x, date1904);
}

int64_t days_360_us(bool date1904, int64_t a, int64_t b) {
    if (a == b) return 0;
    if (b < a) std::swap(a, b);
    const functions::CivilDate c1 = civil(a, date1904), c2 = civil(b, date1904);
    int64_t d1 = c1.day == 31 ? 30 : c1.day;
    int64_t d2 = c2.day == 31 && d1 == 30 ? 30 : c2.day;
    if (c1.month == 2 && is_month_end(c1, date1904)) {
        if (c2.month == 2 && is_month_end(c2, date1904)) d2 = 30;
        d1 = 30;
    }
    return (c2.year - c1.year) * 360 + (c2.month - c1.month) * 30 + d2 - d1;
}

int64_t days_360_eu(bool date1904, int64_t a, int64_t b) {
    if (a == b) return 0;
    if (b < a) std::swap(a, b);
    const functions::CivilDate c1 = civil(a, date1904), c2 = civil(b, date1904);
    const int64_t d1 = std::min<int64_t>(c1.day, 30), d2 = std::min<int64_t>(c2.day, 30);
    return (c2.year - c1.year) * 360 + (c2.month - c1.month) * 30 + d2 - d1;
}

int64_t day_count(int basis, bool date1904, int64_t d1, int64_t d2) {
    if (basis == 0) return days_360_us(date1904, d1, d2);
    if (basis >= 1 && basis <= 3) return std::clamp(d2, -CLAMP, CLAMP) - std::clamp(d1, -CLAMP, CLAMP);
    return days_360_eu(date1904, d1, d2);
}

YearLength actual_actual_days_in_year(bool date1904, int64_t d1, int64_t d2) {
    const int64_t y1 = civil(d1, date1904).year, y2 = civil(d2, date1904).year;
    const int64_t lo = std::min(y1, y2), hi = std::max(y1, y2);
    int64_t total = functions::civil_to_serial(hi + 1, 1, 1, date1904) - functions::civil_to_serial(lo, 1, 1, date1904);
    if (!date1904 && lo <= 1900 && hi >= 1900) --total;  // 29 February 1900 never was
    return {static_cast<double>(total) / static_cast<double>(hi - lo + 1), total};
}

double days_in_year(int basis, bool date1904, int64_t d1, int64_t d2) {
    if (basis == 1) return actual_actual_days_in_year(date1904, d1, d2).average;
    return basis == 3 ? 365 : 360;
}

double year_fraction(int basis, bool date1904, int64_t d1, int64_t d2) {
    return static_cast<double>(day_count(basis, date1904, d1, d2)) / days_in_year(basis, date1904, d1, d2);
}

int64_t add_coupon_months(int64_t date, int64_t months, bool date1904) {
    const functions::CivilDate c = civil(date, date1904);
    const int64_t total = month_index(c) + months;
    const int64_t y = total >= 0 ? total / 12 : -((-total + 11) / 12);
    const int64_t m = total - y * 12 + 1;
    const int64_t len = functions::month_length(y, m, date1904);
    const int64_t day = is_month_end(c, date1904) ? len : std::min(c.day, len);
    return functions::civil_to_serial(y, m, day, date1904);
}

std::expected<CouponPeriod, CalcError> coupon_period(int frequency, bool date1904, int64_t settlement,
                                                      int64_t maturity) {
    if (settlement >= maturity) return fail(CalcError::Num);
    const int64_t k = std::max<int64_t>(lattice_index(settlement, maturity, frequency, date1904), 1);
    return CouponPeriod{lattice_date(maturity, k - 1, frequency, date1904), lattice_date(maturity, k, frequency, date1904),
                        k};
}

int64_t coupon_count(int64_t settlement, int64_t maturity, int frequency, bool date1904) {
    if (settlement >= maturity) return 0;
    return lattice_index(settlement, maturity, frequency, date1904);
}

int64_t prev_coupon(int64_t settlement, int64_t maturity, int frequency, bool date1904) {
    return lattice_date(maturity, lattice_index(settlement, maturity, frequency, date1904), frequency, date1904);
}

int64_t last_coupon_anchor(int64_t date, int64_t anchor, int frequency, bool date1904) {
    const int64_t k = lattice_index(date, anchor, frequency, date1904);
    return lattice_date(anchor, k, frequency, date1904) == date ? date : lattice_date(anchor, k - 1, frequency, date1904);
}

bool coupon_lattice_ok(int64_t d1, int64_t d2, int frequency, bool date1904) {
    const functions::CivilDate c1 = civil(d1, date1904), c2 = civil(d2, date1904);
    const bool days_match = c1.day == c2.day || (is_month_end(c1, date1904) && is_month_end(c2, date1904));
    return days_match && (month_index(c2) - month_index(c1)) % (12 / frequency) == 0;
}

double coupon_period_length(int basis, int frequency, bool date1904, int64_t period_start) {
    if (basis == 1)
        return static_cast<double>(add_coupon_months(period_start, 12 / frequency, date1904) - period_start);
    return (basis == 3 ? 365.0 : 360.0) / frequency;
}

double coupon_days_between(int basis, bool date1904, int64_t d1, int64_t d2) {
    if (basis == 0) return static_cast<double>(days_360_us(date1904, d1, d2));
    if (basis == 4) return static_cast<double>(days_360_eu(date1904, d1, d2));
    return static_cast<double>(std::clamp(d2, -CLAMP, CLAMP) - std::clamp(d1, -CLAMP, CLAMP));
}

std::expected<CouponDays, CalcError> coupon_days(int basis, int frequency, bool date1904, int64_t settlement,
                                                  int64_t maturity) {
    TAVRO_ASSIGN_OR_RETURN(CouponPeriod p, coupon_period(frequency, date1904, settlement, maturity));
    CouponDays d{p, coupon_days_between(basis, date1904, p.pcd, settlement),
                 coupon_period_length(basis, frequency, date1904, p.pcd), 0};
    // Under 30/360 the days to the next coupon are what the period has left, so that A + DSC = E.
    d.dsc = basis == 0 || basis == 4 ? d.e - d.a : coupon_days_between(basis, date1904, settlement, p.ncd);
    return d;
}

namespace {

enum class CoupResult { Days, DayBs, DaysNc, Num, Ncd, Pcd };

CalcResult coupon_fn(const EvalContext& ctx, std::span<const FuncArg> args, CoupResult what) {
    TAVRO_ASSIGN_OR_RETURN(const auto read, read_nums<3>(ctx, args));
    const auto [settlement_num, maturity_num, freq_num] = read;
    TAVRO_ASSIGN_OR_RETURN(int freq, frequency_of(freq_num));
    TAVRO_ASSIGN_OR_RETURN(double basis_num, opt_num(ctx, args, 3, 0));
    TAVRO_ASSIGN_OR_RETURN(int basis, basis_of(basis_num));
    TAVRO_ASSIGN_OR_RETURN(int64_t settlement, lattice_serial(settlement_num, ctx.date1904));
    TAVRO_ASSIGN_OR_RETURN(int64_t maturity, lattice_serial(maturity_num, ctx.date1904));
    TAVRO_ASSIGN_OR_RETURN(CouponDays d, coupon_days(basis, freq, ctx.date1904, settlement, maturity));
    switch (what) {
        case CoupResult::Days: return finite_number(d.e);
        case CoupResult::DayBs: return finite_number(d.a);
        case CoupResult::DaysNc: return finite_number(d.dsc);
        case CoupResult::Num: return finite_number(static_cast<double>(d.period.n));
        case CoupResult::Ncd: return finite_number(static_cast<double>(d.period.ncd));
        case CoupResult::Pcd: return finite_number(static_cast<double>(std::max<int64_t>(d.period.pcd, 0)));
    }
    return fail(CalcError::Num);
}

}  // namespace

CalcResult coupdays_fn(const EvalContext& ctx, std::span<const FuncArg> args) { return coupon_fn(ctx, args, CoupResult::Days); }
CalcResult coupdaybs_fn(const EvalContext& ctx, std::span<const FuncArg> args) { return coupon_fn(ctx, args, CoupResult::DayBs); }
CalcResult coupdaysnc_fn(const EvalContext& ctx, std::span<const FuncArg> args) { return coupon_fn(ctx, args, CoupResult::DaysNc); }
CalcResult coupnum_fn(const EvalContext& ctx, std::span<const FuncArg> args) { return coupon_fn(ctx, args, CoupResult::Num); }
CalcResult coupncd_fn(const EvalContext& ctx, std::span<const FuncArg> args) { return coupon_fn(ctx, args, CoupResult::Ncd); }
CalcResult couppcd_fn(const EvalContext& ctx, std::span<const FuncArg> args) { return coupon_fn(ctx, args, CoupResult::Pcd); }

}  // namespace tavro::turbo::calc::functions::financial
