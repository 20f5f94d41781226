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

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_blank_byte(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

int64_t civil_to_serial(int64_t year, int64_t month, int64_t day, bool date1904) noexcept {
    return grid::civil_to_serial(year, month, day, date1904);
}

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

DigitRun read_digits_12(std::string_view s, std::size_t end, std::size_t& pos) noexcept {
    end = std::min(end, s.size());
    std::size_t n = 0;
    int64_t v = 0;
    while (pos < end && is_digit(s[pos])) {
        if (n < 18) v = v * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    return {n >= 1 && n <= 2, v};
}

std::optional<double> parse_time_at(std::string_view s, std::size_t end, std::size_t start) {
    end = std::min(end, s.size());
    if (start >= end) return std::nullopt;
    std::size_t pos = start;
    const DigitRun h = read_digits_12(s, end, pos);
    if (!h.ok) return std::nullopt;
    // Exactly two digits after a colon.
    auto two_digits = [&](int64_t& out) {
        if (pos + 2 > end || !is_digit(s[pos]) || !is_digit(s[pos + 1]) || (pos + 2 < end && is_digit(s[pos + 2])))
            return false;
        out = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
        pos += 2;
        return true;
    };
    int64_t mi = 0, se = 0;
    const bool hour_only = pos >= end || s[pos] != ':';
    if (!hour_only) {
        ++pos;
        if (!two_digits(mi)) return std::nullopt;
        if (pos < end && s[pos] == ':') {
            ++pos;
            if (!two_digits(se)) return std::nullopt;
        }
    }
    while (pos < end && is_blank_byte(s[pos])) ++pos;
    const std::string_view rest = tavro::text::trim_unicode_space(s.substr(pos, end - pos));
    int64_t hour = h.value;
    if (rest.empty()) {
        if (hour_only || hour > 24 || mi > 59 || se > 59 || (hour == 24 && (mi != 0 || se != 0))) return std::nullopt;
        hour %= 24;
    } else {
        if (rest.size() != 2 || (rest[1] != 'M' && rest[1] != 'm')) return std::nullopt;
        const bool pm = rest[0] == 'P' || rest[0] == 'p';
        if (!pm && rest[0] != 'A' && rest[0] != 'a') return std::nullopt;
        if (hour < 1 || hour > 12 || mi > 59 || se > 59) return std::nullopt;
        if (hour == 12) hour = 0;
        if (pm) hour += 12;
    }
    return static_cast<double>(hour) / 24.0 + static_cast<double>(mi) / 1440.0 + static_cast<double>(se) / 86400.0;
}

std::optional<DateTimeText> parse_date_time(std::string_view text, bool date1904) {
    const std::string_view s = tavro::text::trim_unicode_space(text);
    if (s.empty()) return std::nullopt;
    const std::size_t end = s.size();
    // The date form; any failure up to a valid day reads the whole text as a time.
    auto date_part = [&](std::size_t& pos) -> std::optional<int64_t> {
        if (end < 5) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i)
            if (!is_digit(s[i])) return std::nullopt;
        const int64_t y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
        const char sep = s[4];
        if (sep != '-' && sep != '/') return std::nullopt;
        pos = 5;
        const DigitRun m = read_digits_12(s, end, pos);
        if (!m.ok || pos >= end || s[pos] != sep) return std::nullopt;
        ++pos;
        const DigitRun d = read_digits_12(s, end, pos);
        if (!d.ok || m.value < 1 || m.value > 12 || d.value < 1 || d.value > month_length(y, m.value, date1904))
            return std::nullopt;
        return civil_to_serial(y, m.value, d.value, date1904);
    };
    std::size_t pos = 0;
    const std::optional<int64_t> serial = date_part(pos);
    if (!serial) {
        const auto t = parse_time_at(s, end, 0);
        if (!t) return std::nullopt;
        return DateTimeText{0.0, *t};
    }
    DateTimeText out{static_cast<double>(*serial), 0.0};
    if (pos == end) return out;
    if (s[pos] == 'T') {
        if (++pos == end) return out;
    } else if (is_blank_byte(s[pos])) {
        while (pos < end && is_blank_byte(s[pos])) ++pos;
    } else {
        return std::nullopt;
    }
    const auto t = parse_time_at(s, end, pos);
    if (!t) return std::nullopt;
    out.time = *t;
    return out;
}

std::expected<double, CalcError> coerce_date_serial(const EvalContext& ctx, const FuncArg& arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
    if (v.is_text()) {
        if (const auto dt = parse_date_time(v.as_text(), ctx.date1904)) return dt->date + dt->time;
        return coerce::text_to_number(v.as_text());
    }
    // A number, a logical value, a blank, an error value or an array: the number rules.
    return coerce::coerce_number(v);
}

}  // namespace tavro::turbo::calc::functions::datetime
