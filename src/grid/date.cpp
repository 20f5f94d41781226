#include "grid/date.hpp"

#include <cmath>

namespace tavro::grid {

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(civil_from_days(0) == CivilDate{1970, 1, 1});
static_assert(civil_to_serial(1900, 1, 1, false) == 1);
static_assert(civil_to_serial(1900, 3, 1, false) == 61);
static_assert(civil_to_serial(1904, 1, 1, true) == 0);
static_assert(MAX_SERIAL_1900 == 2'958'465 && MAX_SERIAL_1904 == 2'957'003);

namespace {

// The first instant past 9999-12-31 in milliseconds since 1970-01-01: later serials name no date.
constexpr int64_t UNIX_MS_END = days_from_civil(10000, 1, 1) * MS_PER_DAY;

void append_digits(std::string& out, int64_t v, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

std::optional<int64_t> days_to_ms(double days) noexcept {
    if (!std::isfinite(days)) return std::nullopt;
    const double ms = std::round(days * static_cast<double>(MS_PER_DAY));
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(ms > -9.223372036854775808e18 && ms < 9.223372036854775808e18)) return std::nullopt;
    return static_cast<int64_t>(ms);
}

std::optional<int64_t> serial_to_unix_ms(double serial, bool date1904) noexcept {
    if (!std::isfinite(serial)) return std::nullopt;
    double v = date1904 ? serial + static_cast<double>(DATE1904_OFFSET) : serial;
    if (v < 0) return std::nullopt;
    // The 1900 system counts a 1900-02-29 that never was: below it, serials count from one day
    // later, so serial 1 is 1900-01-01 and the phantom day 60 reads as 1900-02-28. The 1904
    // system never had that day: its serials, shifted onto 1899-12-30, need no correction.
    if (!date1904 && v < 60) v += 1;
    const auto ms = days_to_ms(v);
    if (!ms) return std::nullopt;
    const int64_t unix_ms = *ms + DAY_1899_12_30 * MS_PER_DAY;
    if (unix_ms >= UNIX_MS_END) return std::nullopt;
    return unix_ms;
}

std::optional<double> serial1900_in_system(double serial1900, bool date1904) noexcept {
    if (!std::isfinite(serial1900)) return serial1900;
    // From 10000-01-01 on (a time late on 9999-12-31 stays below it: serial_at_time).
    if (serial1900 >= static_cast<double>(MAX_SERIAL_1900 + 1)) return std::nullopt;
    const double s = date1904 ? serial1900 - static_cast<double>(DATE1904_OFFSET) : serial1900;
    if (s < 0.0) return std::nullopt;
    return s;
}

std::optional<CivilDate> parse_iso_date(std::string_view s) noexcept {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int64_t> {
        int64_t v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
    return CivilDate{*y, *m, *d};
}

void append_iso_date(std::string& out, const CivilDate& d) {
    // The sign counts toward the four places, as printf's "%04d" has it: -44 is "-044".
    if (d.year < 0) out.push_back('-');
    append_digits(out, d.year < 0 ? -d.year : d.year, d.year < 0 ? 3 : 4);
    out.push_back('-');
    append_digits(out, d.month, 2);
    out.push_back('-');
    append_digits(out, d.day, 2);
}

std::string iso_date(const CivilDate& d) {
    std::string out;
    append_iso_date(out, d);
    return out;
}

}  // namespace tavro::grid
