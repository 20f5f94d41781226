#include "text/number.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "text/ascii.hpp"

namespace tavro::text {
namespace {

// The decimal body of a float after its sign: digits [. digits] [e [sign] digits], at least one
// mantissa digit, nothing after.
bool decimal_body(std::string_view body) noexcept {
    std::size_t j = 0, mantissa_digits = 0;
    while (j < body.size() && detail::is_digit(body[j])) ++j, ++mantissa_digits;
    if (j < body.size() && body[j] == '.') {
        ++j;
        while (j < body.size() && detail::is_digit(body[j])) ++j, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
        ++j;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < body.size() && detail::is_digit(body[j])) ++j, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return j == body.size();
}

// Splits off the sign; false when a '+' is not accepted.
bool split_sign(std::string_view s, Plus plus, bool& neg, std::string_view& body) noexcept {
    neg = false;
    body = s;
    if (!s.empty() && s[0] == '+') {
        if (plus == Plus::Reject) return false;
        body.remove_prefix(1);
    } else if (!s.empty() && s[0] == '-') {
        neg = true;
        body.remove_prefix(1);
    }
    return true;
}

// Sign of the decimal exponent of a grammar-checked, non-zero decimal body, saturated: only
// its sign is used, to tell an overflow from an underflow after from_chars reports the value
// out of range (it leaves the target untouched then).
bool magnitude_above_one(std::string_view body) noexcept {
    std::size_t i = 0;
    int64_t lead = 0;  // digits before the point, leading zeros skipped; or minus the zeros after it
    bool seen_nonzero = false;
    for (; i < body.size() && detail::is_digit(body[i]); ++i) {
        if (body[i] != '0') seen_nonzero = true;
        if (seen_nonzero && lead < 1'000'000'000) ++lead;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        for (; i < body.size() && detail::is_digit(body[i]); ++i) {
            if (seen_nonzero) continue;
            if (body[i] != '0') {
                seen_nonzero = true;
            } else if (lead > -1'000'000'000) {
                --lead;
            }
        }
    }
    int64_t exp = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) neg = body[i++] == '-';
        for (; i < body.size(); ++i)
            if (exp < 1'000'000'000) exp = exp * 10 + (body[i] - '0');
        if (neg) exp = -exp;
    }
    return lead + exp > 0;
}

template <class F>
std::optional<F> parse_float(std::string_view s, Plus plus) noexcept {
    bool neg;
    std::string_view body;
    if (!split_sign(s, plus, neg, body)) return std::nullopt;
    const F sign = neg ? F(-1) : F(1);
    if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity"))
        return sign * std::numeric_limits<F>::infinity();
    if (iequals_ascii(body, "nan")) return std::copysign(std::numeric_limits<F>::quiet_NaN(), sign);
    if (!decimal_body(body)) return std::nullopt;

    F v{};
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range)
        v = magnitude_above_one(body) ? std::numeric_limits<F>::infinity() : F(0);
    else if (r.ec != std::errc{})
        return std::nullopt;
    return neg ? -v : v;
}

void append_special(std::string& out, double v) {
    if (std::isnan(v))
        out += "NaN";
    else
        out += v > 0 ? "inf" : "-inf";
}

}  // namespace

std::optional<double> parse_f64(std::string_view s, Plus plus) noexcept { return parse_float<double>(s, plus); }
std::optional<float> parse_f32(std::string_view s, Plus plus) noexcept { return parse_float<float>(s, plus); }

bool matches_f64(std::string_view s, Plus plus) noexcept {
    bool neg;
    std::string_view body;
    if (!split_sign(s, plus, neg, body)) return false;
    return iequals_ascii(body, "inf") || iequals_ascii(body, "infinity") || iequals_ascii(body, "nan") ||
           decimal_body(body);
}

ShortestDigits shortest_digits(double v) noexcept {
    ShortestDigits d;
    // Shortest round-trip in scientific form: "-d.ddde-XX" at most 24 characters.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') d.digits[d.count++] = *p;
    int exp = 0;
    bool exp_neg = false;
    if (p < r.ptr) ++p;  // 'e'
    if (p < r.ptr && (*p == '+' || *p == '-')) exp_neg = *p++ == '-';
    for (; p < r.ptr; ++p) exp = exp * 10 + (*p - '0');
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    d.point = (exp_neg ? -exp : exp) + 1;
    return d;
}

void append_f64(std::string& out, double v) {
    if (!std::isfinite(v)) return append_special(out, v);
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // Whole numbers below 2^53 (counts, dates, ids: most numbers a sheet holds) print as their
    // integer and ".0", which is what the shortest digits give, without searching for them.
    if (std::fabs(v) < 9007199254740992.0 && v == std::trunc(v)) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        out.append(buf, r.ptr);
        out += ".0";
        return;
    }
    const ShortestDigits d = shortest_digits(v);
    const std::string_view digits = d.view();
    const int n = d.count, k = d.point;
    if (d.negative) out += '-';
    if (k >= n && k <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k - n), '0');
        out += ".0";
    } else if (k > 0 && k <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(k));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(k));
    } else if (k > -5 && k <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-k), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        char buf[8];
        const auto r = std::to_chars(buf, buf + sizeof buf, k - 1);
        out.append(buf, r.ptr);
    }
}

std::string format_f64(double v) {
    std::string s;
    append_f64(s, v);
    return s;
}

void append_f64_plain(std::string& out, double v) {
    if (!std::isfinite(v)) return append_special(out, v);
    if (v == 0) {
        out += std::signbit(v) ? "-0" : "0";
        return;
    }
    const ShortestDigits d = shortest_digits(v);
    const std::string_view digits = d.view();
    const int n = d.count, k = d.point;
    if (d.negative) out += '-';
    if (k >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(k - n), '0');
    } else if (k > 0) {
        out += digits.substr(0, static_cast<std::size_t>(k));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(k));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-k), '0');
        out += digits;
    }
}

std::string format_f64_plain(double v) {
    std::string s;
    append_f64_plain(s, v);
    return s;
}

}  // namespace tavro::text
