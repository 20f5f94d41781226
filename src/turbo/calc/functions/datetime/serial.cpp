// Serial dates: calendar conversions in both systems, the date and time text reader, and an
// argument read as a serial.
#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "text/space.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/datetime/datetime.hpp"

namespace tavro::turbo::calc::functions::datetime {

namespace {

// Day numbers count from 0000-03-01 (day 0), so a leap day ends its 400-year era's year.
constexpr int64_t DAY_1899_12_31 = 693'900;
constexpr int64_t DAY_1904_01_01 = 695'361;

constexpr int64_t floor_div(int64_t a, int64_t b) noexcept { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr int64_t day_number(int64_t year, int64_t month, int64_t day) noexcept {
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - 400 * era;
    const int64_t mp = month > 2 ? month - 3 : month + 9;
    return 146'097 * era + 365 * yoe + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + day - 1;
}

constexpr CivilDate from_day_number(int64_t d) noexcept {
    const int64_t era = floor_div(d, 146'097);
    const int64_t doe = d - 146'097 * era;
    const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + 400 * era + (month <= 2), month, day};
}

static_assert(day_number(1899, 12, 31) == DAY_1899_12_31);
static_assert(day_number(1904, 1, 1) == DAY_1904_01_01);
static_assert(day_number(9999, 12, 31) == 3'652'364);


}  // namespace

int64_t civil_to_serial(int64_t year, int64_t month, int64_t day, bool date1904) noexcept {
    const int64_t d = day_number(year, month, day);
    if (date1904) return d - DAY_1904_01_01;
    if (year == 1900 && month == 2 && day == 29) return 60;
    const int64_t s = d - DAY_1899_12_31;
    return s < 60 ? s : s + 1;
}

CivilDate serial_to_civil(bool date1904, double serial) noexcept {
    int64_t n = 0;
    if (!std::isnan(serial)) n = static_cast<int64_t>(std::clamp(std::trunc(serial), -1e7, 1e7));
    if (date1904) return from_day_number(n + DAY_1904_01_01);
    if (n == 0) return {1900, 1, 0};
    if (n == 60) return {1900, 2, 29};
    return from_day_number(n < 60 ? n + DAY_1899_12_31 : n + DAY_1899_12_31 - 1);
}

std::optional<CivilDate> shift_months(const CivilDate& from, int64_t months, MonthDay rule, bool date1904) noexcept {
    // Beyond this many months every target year is out of range; the bound keeps t exact.
    if (months > 200'000 || months < -200'000) return std::nullopt;
    const int64_t t = 12 * from.year + (from.month - 1) + months;
    const int64_t y = floor_div(t, 12);
    if (y < 0 || y > 9999) return std::nullopt;
    const int64_t m = t - 12 * y + 1;
    const int64_t len = month_length(y, m, date1904);
    int64_t d = std::min(from.day, len);
    if (rule == MonthDay::End || (rule == MonthDay::KeepEnd && from.day == month_length(from.year, from.month, date1904)))
        d = len;
    return CivilDate{y, m, d};
}

std::expected<int64_t, CalcError> checked_serial(double serial, bool date1904) noexcept {
    if (!(serial >= 0) || serial >= static_cast<double>(max_serial(date1904) + 1)) return std::unexpected(CalcError::Num);
    return static_cast<int64_t>(serial);
}

std::expected<double, CalcError> coerce_date_serial(const EvalContext& ctx, const FuncArg& arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
    // A date or time text reads as its serial in the book's date system.
    return coerce::coerce_number(v, ctx.date1904);
}

}  // namespace tavro::turbo::calc::functions::datetime
