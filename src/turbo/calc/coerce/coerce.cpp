#include "turbo/calc/coerce/coerce.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "text/number.hpp"
#include "text/space.hpp"
#include "text/utf.hpp"

namespace tavro::turbo::calc::coerce {

namespace {

using Tag = CalcValue::Tag;

// Unicode scalar values of a text with ASCII letters lower-cased.
std::vector<char32_t> folded_scalars(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            out.push_back(static_cast<unsigned char>(text::ascii_lower(static_cast<char>(b))));
            ++pos;
        } else {
            out.push_back(text::next_scalar(s, pos));
        }
    }
    return out;
}

std::weak_ordering compare_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(text::ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(text::ascii_lower(b[i]));
        if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    return a.size() <=> b.size();
}

// Rank of a kind in the cross-kind order: numbers, then texts, then booleans.
int kind_rank(Tag t) noexcept {
    switch (t) {
        case Tag::Number: return 0;
        case Tag::Text: return 1;
        default: return 2;  // Bool
    }
}

}  // namespace

std::expected<double, CalcError> coerce_number(const CalcValue& v) {
    switch (v.tag()) {
        case Tag::Number:
            if (!std::isfinite(v.as_number())) return std::unexpected(CalcError::Num);
            return v.as_number();
        case Tag::Text: return text_to_number(v.as_text());
        case Tag::Bool: return v.as_bool() ? 1.0 : 0.0;
        case Tag::Empty: return 0.0;
        case Tag::Error: return std::unexpected(v.as_error());
        case Tag::Array: break;
    }
    return std::unexpected(CalcError::Value);
}

std::expected<double, CalcError> text_to_number(std::string_view s) {
    // Each trailing "%" divides by 100 and may have blanks before it. Counted in a loop rather
    // than by recursion, and trimmed at the end only, so a text of a million "%" signs costs
    // neither stack nor quadratic time.
    s = text::trim_unicode_space(s);
    std::size_t percents = 0;
    while (!s.empty() && s.back() == '%') {
        s.remove_suffix(1);
        s = text::trim_unicode_space_end(s);
        ++percents;
    }
    if (s.empty()) return std::unexpected(CalcError::Value);
    const std::optional<double> parsed = text::parse_f64(s, text::Plus::Accept);
    if (!parsed) return std::unexpected(CalcError::Value);
    double x = *parsed;
    if (!std::isfinite(x)) return std::unexpected(CalcError::Num);
    for (std::size_t i = 0; i < percents && x != 0; ++i) x /= 100;
    return x;
}

std::expected<std::string, CalcError> coerce_text(const CalcValue& v) {
    switch (v.tag()) {
        case Tag::Number: return number_to_general(v.as_number());
        case Tag::Text: return std::string(v.as_text());
        case Tag::Bool: return std::string(v.as_bool() ? "TRUE" : "FALSE");
        case Tag::Empty: return std::string();
        case Tag::Error: return std::unexpected(v.as_error());
        case Tag::Array: break;
    }
    return std::unexpected(CalcError::Value);
}

std::string number_to_general(double x) {
    if (x == 0) return "0";
    if (std::isnan(x)) return "";
    if (std::isinf(x)) return x > 0 ? "" : "-";

    const text::ShortestDigits sd = text::shortest_digits(x);
    // |x| = 0.d1 d2 ... dk x 10^e
    char digits[17];
    int k = sd.count;
    int e = sd.point;
    for (int i = 0; i < k; ++i) digits[i] = sd.digits[i];

    constexpr int MAX_DIGITS = 15;
    if (k > MAX_DIGITS) {
        const bool round_up = digits[MAX_DIGITS] >= '5';
        k = MAX_DIGITS;
        if (round_up) {
            int i = k - 1;
            while (i >= 0 && digits[i] == '9') digits[i--] = '0';
            if (i >= 0) {
                ++digits[i];
            } else {
                // Every digit carried: 0.999... becomes 0.1 x 10^(e+1).
                digits[0] = '1';
                for (int j = 1; j < k; ++j) digits[j] = '0';
                ++e;
            }
        }
        while (k > 1 && digits[k - 1] == '0') --k;
    }
    const std::string_view d(digits, static_cast<std::size_t>(k));

    std::string body;
    if (e >= -8 && e <= 11) {
        if (e >= k) {
            body.assign(d);
            body.append(static_cast<std::size_t>(e - k), '0');
        } else if (e <= 0) {
            body = "0.";
            body.append(static_cast<std::size_t>(-e), '0');
            body.append(d);
        } else {
            body.assign(d.substr(0, static_cast<std::size_t>(e)));
            body += '.';
            body.append(d.substr(static_cast<std::size_t>(e)));
        }
    } else {
        // The exponent of a finite double lies within about +-330: no overflow in e - 1.
        const int exp10 = e - 1;
        std::string mantissa(1, d[0]);
        if (k > 1) {
            mantissa += '.';
            mantissa.append(d.substr(1));
        }
        body = fmt::format("{}E{}{}", mantissa, exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
    }
    return sd.negative ? fmt::format("-{}", body) : body;
}

std::expected<std::weak_ordering, CalcError> compare(const CalcValue& a, const CalcValue& b) {
    if (a.is_error()) return std::unexpected(a.as_error());
    if (b.is_error()) return std::unexpected(b.as_error());
    if (a.is_array() || b.is_array()) return std::unexpected(CalcError::Value);

    if (a.is_empty() || b.is_empty()) {
        if (a.is_empty() && b.is_empty()) return std::weak_ordering::equivalent;
        // Empty stands for the zero of the other side's kind: 0, "" or FALSE.
        const CalcValue& other = a.is_empty() ? b : a;
        const CalcValue zero = other.is_number() ? CalcValue::number(0)
                               : other.is_text() ? CalcValue::text(std::string())  // allocates nothing
                                                 : CalcValue::boolean(false);
        return a.is_empty() ? compare(zero, b) : compare(a, zero);
    }

    if (a.tag() != b.tag()) return kind_rank(a.tag()) <=> kind_rank(b.tag());
    switch (a.tag()) {
        case Tag::Number: {
            const double x = a.as_number(), y = b.as_number();
            if (x < y) return std::weak_ordering::less;
            if (x > y) return std::weak_ordering::greater;
            return std::weak_ordering::equivalent;  // equal, or NaN on either side
        }
        case Tag::Text: return compare_text(a.as_text(), b.as_text());
        default: return a.as_bool() <=> b.as_bool();
    }
}

std::expected<bool, CalcError> compare_eq(const CalcValue& a, const CalcValue& b, bool wildcards) {
    if (!wildcards) {
        const auto order = compare(a, b);
        if (!order) return std::unexpected(order.error());
        return *order == 0;
    }
    const auto text = coerce_text(a);
    if (!text) return std::unexpected(text.error());
    const auto pattern = coerce_text(b);
    if (!pattern) return std::unexpected(pattern.error());
    return wildcard_match(*pattern, *text);
}

bool wildcard_match(std::string_view pattern_text, std::string_view text_text) {
    const std::vector<char32_t> pat = folded_scalars(pattern_text);
    const std::vector<char32_t> txt = folded_scalars(text_text);
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t p = 0, t = 0, star_p = NONE, star_t = 0;
    // Greedy walk with one remembered "*": a mismatch lets the latest "*" absorb one more
    // character and retries from there. At most pattern x text steps.
    while (t < txt.size()) {
        if (p < pat.size()) {
            const char32_t c = pat[p];
            if (c == U'*') {
                star_p = p++;
                star_t = t;
                continue;
            }
            if (c == U'?' || c == txt[t]) {
                ++p;
                ++t;
                continue;
            }
            if (c == U'~' && p + 1 < pat.size() && pat[p + 1] == txt[t]) {
                p += 2;
                ++t;
                continue;
            }
        }
        if (star_p == NONE) return false;
        t = ++star_t;
        p = star_p + 1;
    }
    while (p < pat.size() && pat[p] == U'*') ++p;
    return p == pat.size();
}

std::expected<int64_t, CalcError> truncate_to_i64(double x) {
    // -2^63 is exact as a double and in range; 2^63 is the first value out of range. NaN fails
    // both comparisons.
    constexpr double LOW = -9223372036854775808.0;
    constexpr double HIGH = 9223372036854775808.0;
    if (!(x >= LOW && x < HIGH)) return std::unexpected(CalcError::Num);
    return static_cast<int64_t>(x);
}

std::size_t EqualityKeyHash::operator()(const EqualityKey& k) const noexcept {
    const std::size_t h = k.kind == Tag::Number ? std::hash<double>{}(k.number) : std::hash<std::string>{}(k.text);
    return h * 31 + static_cast<std::size_t>(k.kind);
}

// Follows compare(): numbers equal by value (NaN equals everything and has no key), texts
// equal when their bytes agree with ASCII letters folded, booleans by value.
std::optional<EqualityKey> equality_key(const CalcValue& v) {
    switch (v.tag()) {
        case Tag::Number: {
            const double x = v.as_number();
            if (std::isnan(x)) return std::nullopt;
            return EqualityKey{Tag::Number, x == 0 ? 0.0 : x, {}};
        }
        case Tag::Text: return EqualityKey{Tag::Text, 0, text::ascii_lowered(v.as_text())};
        case Tag::Bool: return EqualityKey{Tag::Bool, 0, v.as_bool() ? "1" : "0"};
        default: return std::nullopt;
    }
}

std::optional<EqualityKey> zero_key(CalcValue::Tag kind) {
    switch (kind) {
        case Tag::Number: return equality_key(CalcValue::number(0));
        case Tag::Text: return equality_key(CalcValue::text(std::string()));
        case Tag::Bool: return equality_key(CalcValue::boolean(false));
        default: return std::nullopt;
    }
}

}  // namespace tavro::turbo::calc::coerce
