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

// "YYYY-MM-DD" at s[pos]; days since 1970-01-01.
std::optional<int64_t> date_at(std::string_view s, size_t& pos) {
    if (s.size() - pos < 10) return std::nullopt;
    const auto date = grid::parse_iso_date(s.substr(pos, 10));
    if (!date) return std::nullopt;
    pos += 10;
    return grid::days_from_civil(date->year, date->month, date->day);
}

__extension__ typedef __int128 i128;
constexpr i128 I64_MAX = INT64_MAX;

}  // namespace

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
