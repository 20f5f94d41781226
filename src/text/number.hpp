#pragma once
// Strict number grammars and the shortest round-trip float layouts.
//
// Parsing: the whole input must match, nothing around it (no white space, no thousands
// separators, no hexadecimal prefix), and the result must fit the target type. A leading "+"
// is refused unless the caller passes Plus::Accept: file formats and settings differ on it, so
// every call site states its choice. std::from_chars does the digit work; the grammar around it
// is checked here because from_chars alone accepts a prefix of the input, accepts the C-library
// form "nan(chars)" and refuses "+" outright.
//
// Formatting: std::to_chars gives the shortest digit string that reads back to the same double;
// the layouts below arrange those digits the way stored files and messages show numbers.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavro::text {

enum class Plus : bool { Reject, Accept };

// Decimal integer of T's width: optional "+" (when accepted and digits follow), "-" only for
// signed T, then one or more ASCII digits. Overflow gives nothing.
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
std::optional<T> parse_int(std::string_view s, Plus plus = Plus::Reject) noexcept;

// Hexadecimal unsigned integer: optional "+" (when accepted), then one or more of 0-9 a-f A-F;
// no "0x" prefix. Overflow gives nothing.
template <class T>
    requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
std::optional<T> parse_hex(std::string_view s, Plus plus = Plus::Reject) noexcept;

// Decimal floating-point number: optional sign ("+" only when accepted); then either digits
// with an optional "." and fraction (at least one digit in all) and an optional exponent
// (e or E, optional sign, at least one digit), or one of the words inf, infinity, nan in any
// letter case. "nan(...)" is refused. The value is rounded to the nearest representable one:
// a magnitude beyond the largest finite value gives an infinity, one below the smallest
// subnormal gives a zero of the same sign (what IEEE rounding yields, not an error).
std::optional<double> parse_f64(std::string_view s, Plus plus = Plus::Reject) noexcept;
std::optional<float> parse_f32(std::string_view s, Plus plus = Plus::Reject) noexcept;

// A plain decimal as most writers store numbers: optional '-', digits, optionally '.' and more
// digits, at most 15 digits in all. Its digits then make an integer below 2^53 and its fraction
// a power of ten up to 10^15, both exact doubles, so one division gives the correctly rounded
// value, the one parse_f64 gives. Nothing for any other text (parse_f64 may still read it).
inline std::optional<double> quick_f64(std::string_view s) noexcept {
    static constexpr double POW10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = 0;
    const bool neg = !s.empty() && s[0] == '-';
    if (neg) ++i;
    uint64_t m = 0;
    size_t digits = 0, frac = 0;
    bool dot = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            m = m * 10 + static_cast<uint64_t>(c - '0');
            ++digits;
            if (dot) ++frac;
            if (digits > 15) return std::nullopt;
        } else if (c == '.' && !dot && digits > 0) {
            dot = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || (dot && frac == 0)) return std::nullopt;
    const double v = frac == 0 ? static_cast<double>(m) : static_cast<double>(m) / POW10[frac];
    return neg ? -v : v;
}

// Whether parse_f64 would read `s` (the same grammar), without computing the value: for callers
// that only classify a text as a number.
bool matches_f64(std::string_view s, Plus plus = Plus::Reject) noexcept;

// The shortest decimal digits of a finite double: value = (-1)^negative x 0.d1d2...dn x 10^point,
// with d1 != 0 and dn != 0 (zero has the single digit "0" and point 1).
struct ShortestDigits {
    bool negative = false;
    char digits[17] = {};  // not NUL-terminated
    int count = 0;         // n, 1 to 17
    int point = 0;         // position of the decimal point relative to d1
    std::string_view view() const noexcept { return {digits, static_cast<std::size_t>(count)}; }
};
ShortestDigits shortest_digits(double v) noexcept;  // requires a finite v

// The stored-number layout shared by the writers and the fast reader's mixed columns:
// "NaN", "inf", "-inf"; integral values up to 16 digits keep ".0" (1.0, 1500.0, -0.0);
// fixed notation while the point lies within 16 digits (12.5) or the value is at least 1e-5
// (0.00015); otherwise scientific with no "+" and no leading exponent zeros (1e16, 1.5e-7).
void append_f64(std::string& out, double v);
std::string format_f64(double v);

// Plain notation, never an exponent, integral values without a fraction (3, 2024, -0, 1e16
// as 10000000000000000, 0.0000001); "NaN", "inf", "-inf". Used for header texts.
void append_f64_plain(std::string& out, double v);
std::string format_f64_plain(double v);

namespace detail {
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_hex_digit(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Skips an accepted "+" and checks that the body starts the way the grammar wants; from_chars
// then reads the body and must consume all of it.
template <class T>
std::optional<T> parse_radix(std::string_view s, Plus plus, int base) noexcept {
    const char* b = s.data();
    const char* const e = b + s.size();
    auto starts_ok = [&](const char* p) { return p != e && (base == 16 ? is_hex_digit(*p) : is_digit(*p)); };
    if (b != e && *b == '+') {
        if (plus == Plus::Reject) return std::nullopt;
        ++b;
        if (!starts_ok(b)) return std::nullopt;
    } else if (b != e && *b == '-') {
        if (std::is_unsigned_v<T> || !starts_ok(b + 1)) return std::nullopt;
    } else if (!starts_ok(b)) {
        return std::nullopt;
    }
    T v{};
    const auto r = std::from_chars(b, e, v, base);
    if (r.ec != std::errc{} || r.ptr != e) return std::nullopt;
    return v;
}
}  // namespace detail

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
std::optional<T> parse_int(std::string_view s, Plus plus) noexcept {
    return detail::parse_radix<T>(s, plus, 10);
}

template <class T>
    requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
std::optional<T> parse_hex(std::string_view s, Plus plus) noexcept {
    return detail::parse_radix<T>(s, plus, 16);
}

}  // namespace tavro::text
