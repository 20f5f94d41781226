// The number-format engine of TEXT, FIXED and DOLLAR.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/result.hpp"
#include "text/ascii.hpp"
#include "text/space.hpp"
#include "text/utf.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/text/detail.hpp"
#include "turbo/calc/functions/text/text.hpp"

namespace tavro::turbo::calc::functions::text {

using namespace detail;

namespace {

// One piece of a parsed format.
struct Token {
    enum Kind : uint8_t { Zero, Hash, Point, Comma, Percent, Literal } kind;
    std::string text;  // Literal only
    bool digit() const noexcept { return kind == Zero || kind == Hash; }
};

std::expected<std::vector<Token>, CalcError> parse(std::string_view fmt) {
    const std::u32string f = to_u32(fmt);
    std::vector<Token> out;
    auto literal = [&](char32_t c) {
        if (out.empty() || out.back().kind != Token::Literal) out.push_back({Token::Literal, {}});
        tavro::text::append_utf8(out.back().text, c);
    };
    bool point = false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        const char32_t c = f[i];
        switch (c) {
            case '0': out.push_back({Token::Zero, {}}); break;
            case '#': out.push_back({Token::Hash, {}}); break;
            case ',': out.push_back({Token::Comma, {}}); break;
            case '%': out.push_back({Token::Percent, {}}); break;
            case '.':
                if (point) return std::unexpected(CalcError::Value);
                point = true;
                out.push_back({Token::Point, {}});
                break;
            case '"': {
                std::size_t j = i + 1;
                if (j >= f.size()) return std::unexpected(CalcError::Value);
                bool closed = false;
                for (; j < f.size(); ++j) {
                    if (f[j] != '"') {
                        literal(f[j]);
                    } else if (j + 1 < f.size() && f[j + 1] == '"') {
                        literal('"');
                        ++j;
                    } else {
                        closed = true;
                        break;
                    }
                }
                if (!closed) return std::unexpected(CalcError::Value);
                i = j;
                break;
            }
            case '\\':
                if (i + 1 >= f.size()) return std::unexpected(CalcError::Value);
                literal(f[++i]);
                break;
            case 'E':
            case 'e':
                if (i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-')) return std::unexpected(CalcError::Value);
                literal(c);
                break;
            case '*':
            case '/':
            case ';':
            case '?':
            case '@':
            case '[':
            case ']':
            case '_': return std::unexpected(CalcError::Value);
            default: literal(c);
        }
    }
    return out;
}

// A non-negative decimal number: digits (no leading or trailing zeros; empty for zero) with
// the value 0.d1d2... x 10^exp.
struct Decimal {
    std::string digits;
    int64_t exp = 1;
};

// |x| as its shortest round-trip digits cut to 15 significant digits (half up on the 16th).
Decimal decimal_of(double x) {
    Decimal d;
    x = std::fabs(x);
    if (x == 0) return d;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e_at = s.find('e');
    for (char c : s.substr(0, e_at))
        if (c != '.') d.digits += c;
    int exp10 = 0;
    std::from_chars(s.data() + e_at + 1 + (s[e_at + 1] == '+'), s.data() + s.size(), exp10);
    d.exp = exp10 + 1;
    if (d.digits.size() > 15) {
        const bool up = d.digits[15] >= '5';
        d.digits.resize(15);
        if (up) {
            std::size_t i = 15;
            while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
            if (i == 0) {
                d.digits = "1";
                ++d.exp;
            } else {
                ++d.digits[i - 1];
            }
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Rounds to `places` decimals, halves away from zero.
void round_to(Decimal& d, int64_t places) {
    if (d.digits.empty()) return;
    const int64_t keep = d.exp + places;
    if (keep >= static_cast<int64_t>(d.digits.size())) return;
    if (keep < 0) {
        d = {};
        return;
    }
    const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(static_cast<std::size_t>(keep));
    if (up) {
        std::size_t i = d.digits.size();
        while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
        if (i == 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exp;
        } else {
            ++d.digits[i - 1];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d = {};
}

}  // namespace

std::expected<std::string, CalcError> text_format(std::string_view format, double x) {
    if (!std::isfinite(x)) return std::unexpected(CalcError::Num);
    const std::string_view trimmed = tavro::text::trim_unicode_space(format);
    if (trimmed.size() == 7 && tavro::text::iequals_ascii(trimmed, "general")) return coerce::number_to_general(x);
    TAVRO_ASSIGN_OR_RETURN(std::vector<Token> toks, parse(trimmed));

    // The pattern's shape: placeholders each side of the point, grouping, scaling.
    std::size_t point_at = toks.size();
    std::ptrdiff_t last_digit = -1;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind == Token::Point) point_at = i;
        if (toks[i].digit()) last_digit = static_cast<std::ptrdiff_t>(i);
    }
    std::size_t int_slots = 0, int_zeros = 0, frac_slots = 0, frac_zeros = 0, percents = 0, scale_commas = 0;
    bool grouping = false, any_comma = false;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        const bool frac = i > point_at;
        if (t.digit()) {
            (frac ? frac_slots : int_slots) += 1;
            if (t.kind == Token::Zero) (frac ? frac_zeros : int_zeros) += 1;
        } else if (t.kind == Token::Percent) {
            ++percents;
        } else if (t.kind == Token::Comma) {
            any_comma = true;
            if (last_digit >= 0 && static_cast<std::ptrdiff_t>(i) > last_digit)
                ++scale_commas;  // after the last placeholder: thousands
            else if (frac)
                return std::unexpected(CalcError::Value);
            else
                grouping = true;
        }
    }
    if (last_digit < 0 && !any_comma) return std::unexpected(CalcError::Value);

    Decimal d = decimal_of(x);
    if (!d.digits.empty())
        d.exp += 2 * static_cast<int64_t>(percents) - 3 * static_cast<int64_t>(scale_commas);
    round_to(d, static_cast<int64_t>(frac_slots));
    if (d.exp > static_cast<int64_t>(MAX_TEXT_CHARS)) return std::unexpected(CalcError::Value);

    // Integer and fraction digits.
    std::string int_digits, frac_digits;
    const auto n = static_cast<int64_t>(d.digits.size());
    if (d.digits.empty()) {
        int_digits = "0";
    } else if (d.exp <= 0) {
        frac_digits.assign(static_cast<std::size_t>(-d.exp), '0');
        frac_digits += d.digits;
    } else if (d.exp >= n) {
        int_digits = d.digits;
        int_digits.append(static_cast<std::size_t>(d.exp - n), '0');
    } else {
        int_digits = d.digits.substr(0, static_cast<std::size_t>(d.exp));
        frac_digits = d.digits.substr(static_cast<std::size_t>(d.exp));
    }
    if (int_zeros == 0) {
        int_digits.erase(0, int_digits.find_first_not_of('0') == std::string::npos ? int_digits.size()
                                                                                   : int_digits.find_first_not_of('0'));
    } else if (int_digits.size() < int_zeros) {
        int_digits.insert(0, int_zeros - int_digits.size(), '0');
    }
    frac_digits.resize(frac_slots, '0');
    while (frac_digits.size() > frac_zeros && frac_digits.back() == '0') frac_digits.pop_back();

    // Rendering: integer placeholders take the digits from the right, the leftmost one taking
    // all that remain; fraction placeholders take them from the left.
    std::string out;
    if (x < 0) out += '-';
    const std::size_t L = int_digits.size();
    auto emit_int = [&](std::size_t r) {  // the digit r places from the right
        out += int_digits[L - 1 - r];
        if (grouping && r > 0 && r % 3 == 0) out += ',';
    };
    auto emit_all_int = [&](std::size_t from_r) {
        for (std::size_t r = L; r-- > from_r;) emit_int(r);
    };
    std::size_t int_seen = 0, frac_seen = 0;
    bool int_placed = int_slots > 0;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (!int_placed && (t.digit() || t.kind == Token::Point || t.kind == Token::Comma)) {
            emit_all_int(0);
            int_placed = true;
        }
        if (t.kind == Token::Literal) {
            out += t.text;
        } else if (t.kind == Token::Percent) {
            out += '%';
        } else if (t.kind == Token::Point) {
            if (!frac_digits.empty()) out += '.';
        } else if (t.digit() && i < point_at) {
            const std::size_t r = int_slots - 1 - int_seen++;
            if (r + 1 == int_slots && r < L)
                emit_all_int(r);  // the leftmost placeholder
            else if (r < L)
                emit_int(r);
        } else if (t.digit()) {
            if (frac_seen < frac_digits.size()) out += frac_digits[frac_seen];
            ++frac_seen;
        }
        if (out.size() > 4 * MAX_TEXT_CHARS) return std::unexpected(CalcError::Value);
    }
    if (count_chars(out) > MAX_TEXT_CHARS) return std::unexpected(CalcError::Value);
    return out;
}

std::expected<std::string, CalcError> fixed_impl(int32_t decimals, bool no_commas, double x) {
    if (!std::isfinite(x)) return std::unexpected(CalcError::Num);
    if (decimals < -127 || decimals > 127) return std::unexpected(CalcError::Value);
    if (decimals < 0) {
        const double p = std::pow(10.0, -decimals);
        x = p * std::round(x / p);
        if (!std::isfinite(x)) return std::unexpected(CalcError::Num);
    }
    std::string pattern = no_commas ? "0" : "#,##0";
    if (decimals > 0) {
        pattern += '.';
        pattern.append(static_cast<std::size_t>(decimals), '0');
    }
    return text_format(pattern, x);
}

CalcResult text(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double x, read_number(ctx, args, 0));
    TAVRO_ASSIGN_OR_RETURN(std::string fmt, read_text(ctx, args, 1));
    TAVRO_ASSIGN_OR_RETURN(std::string out, text_format(fmt, x));
    return CalcValue::text(std::move(out));
}

namespace {

// FIXED's and DOLLAR's number and decimals (2 when not written).
std::expected<std::pair<double, int32_t>, CalcError> number_and_decimals(const EvalContext& ctx,
                                                                        std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double x, read_number(ctx, args, 0));
    double dec = 2;
    if (args.size() > 1) {
        TAVRO_ASSIGN_OR_RETURN(dec, read_whole(ctx, args, 1));
    }
    return std::pair{x, to_i32_sat(dec)};
}

}  // namespace

CalcResult fixed(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(auto nd, number_and_decimals(ctx, args));
    bool no_commas = false;
    if (args.size() > 2) {
        TAVRO_ASSIGN_OR_RETURN(no_commas, read_flag(ctx, args, 2));
    }
    TAVRO_ASSIGN_OR_RETURN(std::string out, fixed_impl(nd.second, no_commas, nd.first));
    return CalcValue::text(std::move(out));
}

CalcResult dollar(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(auto nd, number_and_decimals(ctx, args));
    const auto t = fixed_impl(nd.second, false, nd.first);
    if (!t) return std::unexpected(t.error());
    static constexpr std::string_view PREFIX = "\xE2\x82\xB9 ";  // the rupee sign and a space
    const std::string_view body = *t;
    const bool negative = body.starts_with('-');
    std::string out = negative ? "-" : "";
    out += PREFIX;
    out += negative ? body.substr(1) : body;
    return text_value(std::move(out));
}

}  // namespace tavro::turbo::calc::functions::text
