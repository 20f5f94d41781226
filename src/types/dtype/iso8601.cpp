#include "types/dtype/iso8601.hpp"

#include <cstddef>

namespace tavro::types::dtype {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `n` digits at s[pos]; moves pos past them.
std::optional<unsigned> fixed_digits(std::string_view s, size_t& pos, size_t n) {
    if (s.size() - pos < n) return std::nullopt;
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos += n;
    return v;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

constexpr bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// "YYYY-MM-DD" at s[pos]; days since 1970-01-01.
std::optional<int64_t> date_at(std::string_view s, size_t& pos) {
    const auto y = fixed_digits(s, pos, 4);
    if (!y || !expect(s, pos, '-')) return std::nullopt;
    const auto m = fixed_digits(s, pos, 2);
    if (!m || *m < 1 || *m > 12 || !expect(s, pos, '-')) return std::nullopt;
    const auto d = fixed_digits(s, pos, 2);
    if (!d || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
    return days_from_civil(*y, *m, *d);
}

__extension__ typedef __int128 i128;
constexpr i128 I64_MAX = INT64_MAX;

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March makes the leap day the last day of its year.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::optional<int32_t> parse_iso_date_days(std::string_view text) {
    size_t pos = 0;
    const auto days = date_at(text, pos);
    if (!days || pos != text.size()) return std::nullopt;
    return static_cast<int32_t>(*days);
}

std::optional<int64_t> parse_iso_datetime_ms(std::string_view s) {
    size_t pos = 0;
    const auto days = date_at(s, pos);
    if (!days || !expect(s, pos, 'T')) return std::nullopt;
    const auto h = fixed_digits(s, pos, 2);
    if (!h || *h > 23 || !expect(s, pos, ':')) return std::nullopt;
    const auto mi = fixed_digits(s, pos, 2);
    if (!mi || *mi > 59 || !expect(s, pos, ':')) return std::nullopt;
    const auto sec = fixed_digits(s, pos, 2);
    if (!sec || *sec > 59) return std::nullopt;
    int64_t ms = *days * MS_PER_DAY + (int64_t{*h} * 3600 + int64_t{*mi} * 60 + *sec) * 1000;
    if (pos < s.size()) {
        if (s[pos] != '.') return std::nullopt;
        ++pos;
        const size_t start = pos;
        int64_t frac_ms = 0;
        bool round_up = false;
        for (; pos < s.size() && is_digit(s[pos]); ++pos) {
            const size_t k = pos - start;
            const int digit = s[pos] - '0';
            if (k < 3) frac_ms = frac_ms * 10 + digit;
            else if (k == 3) round_up = digit >= 5;
        }
        const size_t n = pos - start;
        if (n == 0 || pos != s.size()) return std::nullopt;
        for (size_t k = n; k < 3; ++k) frac_ms *= 10;
        ms += frac_ms + (round_up ? 1 : 0);
    }
    return ms;
}

std::optional<int64_t> parse_iso_duration_ms(std::string_view s) {
    size_t pos = 0;
    const bool negative = expect(s, pos, '-');
    if (!expect(s, pos, 'P')) return std::nullopt;
    // Designators in the order they may appear, with their length in milliseconds (0: only a
    // zero amount is accepted, as years and months have no fixed length).
    struct Unit {
        char letter;
        bool time;
        int64_t ms;
    };
    static constexpr Unit UNITS[] = {{'Y', false, 0},          {'M', false, 0},         {'W', false, 7 * MS_PER_DAY},
                                     {'D', false, MS_PER_DAY}, {'H', true, 3'600'000},  {'M', true, 60'000},
                                     {'S', true, 1'000}};
    size_t next_unit = 0;
    bool in_time = false, any_part = false, time_part = false;
    i128 total = 0;
    while (pos < s.size()) {
        if (s[pos] == 'T') {
            if (in_time) return std::nullopt;
            in_time = true;
            ++pos;
            continue;
        }
        // The number: digits, then optionally a point or comma and more digits.
        i128 whole = 0;
        const size_t start = pos;
        for (; pos < s.size() && is_digit(s[pos]); ++pos) {
            whole = whole * 10 + (s[pos] - '0');
            if (whole > I64_MAX) return std::nullopt;
        }
        if (pos == start) return std::nullopt;
        i128 frac = 0, scale = 1;
        bool has_frac = false;
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            ++pos;
            const size_t fstart = pos;
            for (; pos < s.size() && is_digit(s[pos]); ++pos) {
                if (pos - fstart < 15) {  // further digits lie far below a millisecond
                    frac = frac * 10 + (s[pos] - '0');
                    scale *= 10;
                }
            }
            if (pos == fstart) return std::nullopt;
            has_frac = true;
        }
        if (pos >= s.size()) return std::nullopt;
        const char letter = s[pos++];
        size_t u = next_unit;
        while (u < std::size(UNITS) && !(UNITS[u].letter == letter && UNITS[u].time == in_time)) ++u;
        if (u == std::size(UNITS)) return std::nullopt;
        next_unit = u + 1;
        any_part = true;
        time_part = time_part || in_time;
        if (UNITS[u].ms == 0) {
            if (whole != 0 || frac != 0) return std::nullopt;
            continue;
        }
        total += whole * UNITS[u].ms;
        if (has_frac) total += (frac * UNITS[u].ms * 2 + scale) / (2 * scale);  // nearest, halves up
        if (total > I64_MAX) return std::nullopt;
    }
    if (!any_part || (in_time && !time_part)) return std::nullopt;
    return static_cast<int64_t>(negative ? -total : total);
}

}  // namespace tavro::types::dtype
