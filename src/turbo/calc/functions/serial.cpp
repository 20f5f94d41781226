// Serial dates: calendar conversions in both systems, month steps, and an argument read as a serial.
#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "text/space.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/serial.hpp"

namespace tavro::turbo::calc::functions {

CivilDate serial_to_civil(bool date1904, double serial) noexcept {
    int64_t n = 0;
    if (!std::isnan(serial)) n = static_cast<int64_t>(std::clamp(std::trunc(serial), -1e7, 1e7));
    return grid::serial_to_civil(n, date1904);
}

std::optional<CivilDate> shift_months(const CivilDate& from, int64_t months, MonthDay rule, bool date1904) noexcept {
    // Beyond this many months every target year is out of range; the bound keeps t exact.
    if (months > 200'000 || months < -200'000) return std::nullopt;
    const int64_t t = 12 * from.year + (from.month - 1) + months;
    const int64_t y = grid::floor_div(t, 12);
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

}  // namespace tavro::turbo::calc::functions
