#pragma once
// The date and time functions and the serial-date layer under them.
//
// A date serial is a double: its whole part counts days, its fraction is the time of day. Two
// systems exist, picked by EvalContext::date1904:
//   - 1900: serial 1 is 1900-01-01 and 0 is 1899-12-31 (shown as 1900-01-00). Serial 60 is
//     1900-02-29, a day that never was; from 1900-03-01 (61) on, serials run one above the true
//     day count. Below 0 the true count continues backward (-1 is 1899-12-30).
//   - 1904: serial 0 is 1904-01-01, a true day count both ways.
// Dates are proleptic Gregorian with astronomical years (year 0 exists).
//
// The serial layer (everything above the worksheet functions below) is stable and pure, and
// other function families may call it: civil_to_serial, serial_to_civil, is_leap_year,
// month_length, shift_months, max_serial, checked_serial, weekday_monday, weekday_sunday and
// coerce_date_serial (date texts are read by coerce::read_text_number). None of it keeps state or takes a lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "grid/date.hpp"
#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::datetime {

// Conversions to a calendar date clamp the serial to +-SERIAL_CLAMP days first.
inline constexpr int64_t SERIAL_CLAMP = 10'000'000;
// 9999-12-31, the greatest serial a function produces, in each system.
inline constexpr int64_t MAX_SERIAL_1900 = grid::MAX_SERIAL_1900;
inline constexpr int64_t MAX_SERIAL_1904 = grid::MAX_SERIAL_1904;

constexpr int64_t max_serial(bool date1904) noexcept { return date1904 ? MAX_SERIAL_1904 : MAX_SERIAL_1900; }

using grid::CivilDate;

// Gregorian leap year; 1900 also counts as one in the 1900 system (its phantom 29 February).
constexpr bool is_leap_year(int64_t year, bool date1904) noexcept {
    return grid::is_leap_year(year) || (!date1904 && year == 1900);
}
// Days in a month (1..12), with February 1900 of 29 days in the 1900 system.
constexpr int64_t month_length(int64_t year, int64_t month, bool date1904) noexcept {
    constexpr int64_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year, date1904) ? 29 : DAYS[month - 1];
}

// The serial of a calendar date. `month` must be 1..12; `day` is carried through the count,
// so day 0 is the last day of the previous month and day 32 runs into the next. Exactly
// 1900-02-29 of the 1900 system is serial 60.
int64_t civil_to_serial(int64_t year, int64_t month, int64_t day, bool date1904) noexcept;
// The calendar date of a serial: truncated toward zero (the time never moves the day, not even
// below 0), NaN read as 0, clamped to +-SERIAL_CLAMP. The exact inverse of civil_to_serial on
// whole serials.
CivilDate serial_to_civil(bool date1904, double serial) noexcept;

// How the day of a month-shifted date is chosen.
enum class MonthDay {
    Clamp,    // the same day, cut to the target month's length (EDATE)
    End,      // the last day of the target month (EOMONTH)
    KeepEnd,  // the last day when `from` is the last day of its month, else as Clamp (coupons)
};
// `from` moved by `months` whole months; none when the target year leaves 0..9999.
std::optional<CivilDate> shift_months(const CivilDate& from, int64_t months, MonthDay rule, bool date1904) noexcept;

// The whole part of a serial when it lies in 0..max_serial(date1904), else #NUM!. Use it before
// any loop over days or periods so that no input starts a walk of unbounded length.
std::expected<int64_t, CalcError> checked_serial(double serial, bool date1904) noexcept;

// Weekday of a whole serial as the serial count has it (so 1900-01-01 of the 1900 system is a
// Sunday): Monday-based 0 Monday .. 6 Sunday, Sunday-based 0 Sunday .. 6 Saturday.
constexpr int64_t floor_mod(int64_t a, int64_t m) noexcept {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}
constexpr int64_t weekday_monday(int64_t n, bool date1904) noexcept { return floor_mod(date1904 ? n + 4 : n - 2, 7); }
constexpr int64_t weekday_sunday(int64_t n, bool date1904) noexcept { return floor_mod(date1904 ? n + 5 : n - 1, 7); }

// A date and time read from text: the date serial (0 for a time alone) and the time of day.
struct DateTimeText {
    double date = 0;
    double time = 0;  // in [0, 1)
};

// An argument as a date serial: a number itself (non-finite #NUM!), a text as
// coerce::read_text_number reads it (a date, a time or a number, else #VALUE!), TRUE 1, FALSE 0, empty 0, an error value its error, an array
// #VALUE!. Nothing is truncated and no range is tested.
std::expected<double, CalcError> coerce_date_serial(const EvalContext& ctx, const FuncArg& arg);

// --- the worksheet functions -------------------------------------------------------------

// Seven weekend flags, Monday first; never all set.
using WeekendMask = std::array<bool, 7>;
inline constexpr WeekendMask SAT_SUN = {false, false, false, false, false, true, true};

// The weekend argument of the .INTL functions: absent Saturday and Sunday; a 7-character text
// of 0 and 1 (Monday first, not all 1); a code 1..7 or 11..17; anything else #VALUE!.
std::expected<WeekendMask, CalcError> weekend_mask_arg(const EvalContext& ctx, const FuncArg* arg);
// The holidays argument: whole serials, sorted, without repeats; absent is none. A number or
// the numbers of an area (blank cells skipped); text and logical values #VALUE!.
std::expected<std::vector<int64_t>, CalcError> collect_holidays(const EvalContext& ctx, const FuncArg* arg);
// The `days`-th working day after (days < 0: before) `start`; `start` itself for 0. Whole
// weeks are jumped, so the cost does not grow with `days`. #NUM! outside [lower, upper].
std::expected<int64_t, CalcError> workday_add(int64_t start, int64_t days, std::span<const int64_t> holidays,
                                              const WeekendMask& mask, bool date1904, int64_t lower, int64_t upper);
// The ISO 8601 week number of a whole serial.
int64_t isoweek_number(int64_t n, bool date1904) noexcept;

CalcResult date(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult time(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult year(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult month(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult day(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult hour(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult minute(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult second(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult now(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult today(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult datevalue(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult timevalue(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult edate(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult eomonth(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult days(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult weekday(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult weeknum(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult isoweeknum(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult workday(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult workday_intl(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult networkdays(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult networkdays_intl(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult days360(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult datedif(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult yearfrac(const EvalContext& ctx, std::span<const FuncArg> args);


}  // namespace tavro::turbo::calc::functions::datetime
