#pragma once
// The date and time functions. The serial layer under them (calendar conversions in both date
// systems, month steps, an argument read as a serial) is turbo/calc/functions/serial.hpp, which
// other families share.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "turbo/calc/functions/functions.hpp"
#include "turbo/calc/functions/serial.hpp"

namespace tavro::turbo::calc::functions::datetime {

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

Handler date, time, year, month, day, hour, minute, second, now, today, datevalue, timevalue, edate, eomonth, days,
    weekday, weeknum, isoweeknum, workday, workday_intl, networkdays, networkdays_intl, days360, datedif, yearfrac;


}  // namespace tavro::turbo::calc::functions::datetime
