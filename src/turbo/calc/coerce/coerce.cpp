#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/coerce/collation.hpp"
#include "turbo/calc/coerce/fold.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "text/number.hpp"
#include "text/space.hpp"
#include "text/utf.hpp"

namespace tavro::turbo::calc::coerce {

namespace {

using Tag = CalcValue::Tag;

// Unicode scalar values of a text, case-folded.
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
            out.push_back(fold_case(text::next_scalar(s, pos)));
        }
    }
    return out;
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

// Texts in their linguistic order; texts alike there (they differ only in case, or in ways the
// first two levels do not weigh) in the order of their case-folded characters, so that two
// texts are equivalent exactly when their case-folded characters are equal.
std::weak_ordering compare_texts(std::string_view a, std::string_view b) {
    if (const auto order = collate(a, b); order != std::weak_ordering::equivalent) return order;
    return compare_folded(a, b);
}

// The collation key ends in its secondary weights, each two bytes of which the first is 0 or
// 1 and the second not 0, so the two zero bytes after them sort below any further weight and the
// folded texts (UTF-8, whose byte order is the order of code points) decide only between texts
// that collate alike.
std::string text_sort_key(std::string_view s) {
    std::string key = collation_key(s);
    key.append(2, '\0');
    key += fold_text(s);
    return key;
}

std::weak_ordering compare_folded(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        char32_t cx, cy;
        if (x < 0x80) {
            cx = static_cast<unsigned char>(text::ascii_lower(a[i++]));
        } else {
            cx = fold_case(text::next_scalar(a, i));
        }
        if (y < 0x80) {
            cy = static_cast<unsigned char>(text::ascii_lower(b[j++]));
        } else {
            cy = fold_case(text::next_scalar(b, j));
        }
        if (cx != cy) return cx < cy ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    const bool a_done = i >= a.size(), b_done = j >= b.size();
    if (a_done && b_done) return std::weak_ordering::equivalent;
    return a_done ? std::weak_ordering::less : std::weak_ordering::greater;
}

// Two numbers in the order of their 15-significant-digit forms, as Excel compares them.
std::weak_ordering compare_numbers(double x, double y) noexcept {
    if (x == y || std::isnan(x) || std::isnan(y)) return std::weak_ordering::equivalent;
    const double scale = std::max(std::fabs(x), std::fabs(y));
    if (std::fabs(x - y) > scale * 1e-14 || x == 0 || y == 0 || (x < 0) != (y < 0))
        return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
    // Close: compare the rounded decimal forms.
    const double rx = round_to_15(x), ry = round_to_15(y);
    if (rx == ry) return std::weak_ordering::equivalent;
    return rx < ry ? std::weak_ordering::less : std::weak_ordering::greater;
}

double round_to_15(double x) noexcept {
    if (x == 0 || !std::isfinite(x)) return x;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.14e", x);
    return std::strtod(buf, nullptr);
}

std::string fold_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            out += text::ascii_lower(s[pos++]);
        } else {
            text::append_utf8(out, fold_case(text::next_scalar(s, pos)));
        }
    }
    return out;
}

std::expected<double, CalcError> coerce_number(const CalcValue& v, bool date1904) {
    switch (v.tag()) {
        case Tag::Number:
            if (!std::isfinite(v.as_number())) return std::unexpected(CalcError::Num);
            return v.as_number();
        case Tag::Text: return text_to_number(v.as_text(), date1904);
        case Tag::Bool: return v.as_bool() ? 1.0 : 0.0;
        case Tag::Empty: return 0.0;
        case Tag::Error: return std::unexpected(v.as_error());
        case Tag::Array: break;
    }
    return std::unexpected(CalcError::Value);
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

ShownDigits shown_digits(double x) noexcept {
    ShownDigits out;
    if (x == 0 || !std::isfinite(x)) return out;
    const text::ShortestDigits sd = text::shortest_digits(x);
    // |x| = 0.d1 d2 ... dk x 10^e
    out.negative = sd.negative;
    out.count = sd.count;
    out.point = sd.point;
    for (int i = 0; i < sd.count; ++i) out.digits[i] = sd.digits[i];
    constexpr int MAX_DIGITS = 15;
    if (out.count > MAX_DIGITS) {
        const bool round_up = out.digits[MAX_DIGITS] >= '5';
        out.count = MAX_DIGITS;
        if (round_up) {
            int i = out.count - 1;
            while (i >= 0 && out.digits[i] == '9') out.digits[i--] = '0';
            if (i >= 0) {
                ++out.digits[i];
            } else {
                // Every digit carried: 0.999... becomes 0.1 x 10^(e+1).
                out.digits[0] = '1';
                for (int j = 1; j < out.count; ++j) out.digits[j] = '0';
                ++out.point;
            }
        }
    }
    while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
    return out;
}

std::string number_to_general(double x) {
    if (x == 0) return "0";
    if (std::isnan(x)) return "";
    if (std::isinf(x)) return x > 0 ? "" : "-";

    const ShownDigits sd = shown_digits(x);
    const int k = sd.count;
    const int e = sd.point;
    const std::string_view d = sd.view();

    std::string body;
    if (e >= -8 && e <= 15) {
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
        case Tag::Number: return compare_numbers(a.as_number(), b.as_number());
        case Tag::Text: return compare_texts(a.as_text(), b.as_text());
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
            // "~" before "*" or "?" makes that character literal: it is no wildcard then.
            if (c == U'~' && p + 1 < pat.size() && (pat[p + 1] == U'*' || pat[p + 1] == U'?')) {
                if (pat[p + 1] == txt[t]) {
                    p += 2;
                    ++t;
                    continue;
                }
            } else {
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
        }
        if (star_p == NONE) return false;
        t = ++star_t;
        p = star_p + 1;
    }
    while (p < pat.size() && pat[p] == U'*') ++p;
    return p == pat.size();
}

double settle_sum(double a, double b) noexcept {
    const double r = a + b;
    // Within four units in the last place of the larger operand: the operands cancelled and
    // what is left is representation error.
    if (r != 0 && std::fabs(r) <= 4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(a), std::fabs(b)))
        return 0;
    return r;
}

char32_t fold_case(char32_t c) noexcept {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    const detail::FoldPair* end = detail::FOLD_TABLE + detail::FOLD_TABLE_SIZE;
    const detail::FoldPair* it =
        std::lower_bound(detail::FOLD_TABLE, end, c, [](const detail::FoldPair& p, char32_t v) { return p.from < v; });
    return it != end && it->from == c ? it->to : c;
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

// Follows compare(): numbers by their 15-significant-digit forms (NaN equals everything and
// has no key), texts case-folded, booleans by value.
std::optional<EqualityKey> equality_key(const CalcValue& v) {
    switch (v.tag()) {
        case Tag::Number: {
            const double x = v.as_number();
            if (std::isnan(x)) return std::nullopt;
            const double r = round_to_15(x);
            return EqualityKey{Tag::Number, r == 0 ? 0.0 : r, {}};
        }
        case Tag::Text: return EqualityKey{Tag::Text, 0, fold_text(v.as_text())};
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
