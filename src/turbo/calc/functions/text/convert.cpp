// Conversions between values and text: VALUE, NUMBERVALUE, VALUETOTEXT and ARRAYTOTEXT.
#include <charconv>
#include <cmath>
#include <optional>

#include "base/result.hpp"
#include "text/space.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/datetime/datetime.hpp"
#include "turbo/calc/functions/text/detail.hpp"
#include "turbo/calc/functions/text/text.hpp"

namespace tavro::turbo::calc::functions::text {

using namespace detail;

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A run of ASCII digits of length 1..max at s[pos], moved past.
std::optional<uint32_t> digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
    std::size_t n = 0;
    uint32_t v = 0;
    while (pos + n < s.size() && n < max && is_digit(s[pos + n])) v = v * 10 + static_cast<uint32_t>(s[pos + n++] - '0');
    if (n < min || (pos + n < s.size() && is_digit(s[pos + n]))) return std::nullopt;
    pos += n;
    return v;
}

// The plain decimal grammar (with inf, infinity, nan); non-finite results are #NUM!.
std::expected<double, CalcError> plain_number(std::string_view s) {
    if (s.empty()) return std::unexpected(CalcError::Value);
    for (char c : s)
        if (c == '%' || static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x80)
            return std::unexpected(CalcError::Value);
    return coerce::text_to_number(s);
}

std::optional<double> parse_date(std::string_view s, bool date1904) {
    std::size_t pos = 0;
    const auto y = digits(s, pos, 4, 4);
    if (!y || pos >= s.size() || (s[pos] != '-' && s[pos] != '/')) return std::nullopt;
    const char sep = s[pos++];
    const auto m = digits(s, pos, 1, 2);
    if (!m || pos >= s.size() || s[pos] != sep) return std::nullopt;
    ++pos;
    const auto d = digits(s, pos, 1, 2);
    if (!d) return std::nullopt;
    double time = 0;
    if (pos < s.size()) {
        const std::size_t mark = pos;
        if (s[pos] == 'T') {
            ++pos;
        } else {
            while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\f' || s[pos] == '\r'))
                ++pos;
        }
        if (pos == mark) return std::nullopt;
        const auto t = parse_time_value(s.substr(pos));
        if (!t) return std::nullopt;
        time = *t;
    }
    if (*m < 1 || *m > 12) return std::nullopt;
    if (*d < 1 || *d > datetime::month_length(*y, *m, date1904)) return std::nullopt;
    return static_cast<double>(datetime::civil_to_serial(*y, *m, *d, date1904)) + time;
}

}  // namespace

std::optional<double> parse_time_value(std::string_view s) {
    std::size_t pos = 0;
    const auto h = digits(s, pos, 1, 2);
    if (!h || pos >= s.size() || s[pos] != ':') return std::nullopt;
    ++pos;
    const auto mi = digits(s, pos, 2, 2);
    if (!mi) return std::nullopt;
    uint32_t sec = 0;
    if (pos < s.size()) {
        if (s[pos] != ':') return std::nullopt;
        ++pos;
        const auto se = digits(s, pos, 2, 2);
        if (!se || pos != s.size()) return std::nullopt;
        sec = *se;
    }
    if (*mi > 59 || sec > 59 || *h > 24 || (*h == 24 && (*mi != 0 || sec != 0))) return std::nullopt;
    return *h / 24.0 + *mi / 1440.0 + sec / 86400.0;
}

CalcResult value_fn(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, args[0].value(ctx));
    if (v.is_number()) {
        if (!std::isfinite(v.as_number())) return std::unexpected(CalcError::Num);
        return v;
    }
    if (v.is_error()) return std::unexpected(v.as_error());
    if (!v.is_text()) return std::unexpected(CalcError::Value);
    std::string_view s = tavro::text::trim_unicode_space(v.as_text());
    if (s.empty()) return std::unexpected(CalcError::Value);
    if (s.back() == '%') {
        int k = 0;
        while (!s.empty() && s.back() == '%') {
            s.remove_suffix(1);
            ++k;
        }
        s = tavro::text::trim_unicode_space(s);
        TAVRO_ASSIGN_OR_RETURN(double x, plain_number(s));
        x /= std::pow(100.0, k);
        if (!std::isfinite(x)) return std::unexpected(CalcError::Num);
        return CalcValue::number(x);
    }
    if (const auto t = parse_time_value(s)) return CalcValue::number(*t);
    if (const auto d = parse_date(s, ctx.date1904)) return CalcValue::number(*d);
    TAVRO_ASSIGN_OR_RETURN(double x, plain_number(s));
    return CalcValue::number(x);
}

CalcResult numbervalue(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(std::string s, read_text(ctx, args, 0));
    std::string dec_text = ".", group_text = ",";
    if (args.size() > 1) {
        TAVRO_ASSIGN_OR_RETURN(dec_text, read_text(ctx, args, 1));
    }
    if (args.size() > 2) {
        TAVRO_ASSIGN_OR_RETURN(group_text, read_text(ctx, args, 2));
    }
    if (dec_text.empty() || group_text.empty()) return std::unexpected(CalcError::Value);
    const char32_t dec = to_u32(dec_text).front();
    const char32_t group = to_u32(group_text).front();
    if (dec == group) return std::unexpected(CalcError::Value);

    std::u32string u = to_u32(tavro::text::trim_unicode_space(s));
    if (u.empty()) return std::unexpected(CalcError::Value);
    const bool negative = u.front() == '-';
    if (u.front() == '-' || u.front() == '+') u.erase(0, 1);
    int percents = 0;
    auto trim = [](std::u32string& t) {
        while (!t.empty() && tavro::text::is_unicode_space(t.back())) t.pop_back();
        std::size_t i = 0;
        while (i < t.size() && tavro::text::is_unicode_space(t[i])) ++i;
        t.erase(0, i);
    };
    while (true) {
        trim(u);
        if (u.empty()) return std::unexpected(CalcError::Value);
        if (u.back() != '%') break;
        u.pop_back();
        ++percents;
    }
    std::u32string_view whole = u, frac;
    if (const std::size_t p = whole.find(dec); p != std::u32string_view::npos) {
        frac = whole.substr(p + 1);
        whole = whole.substr(0, p);
        if (frac.find(dec) != std::u32string_view::npos) return std::unexpected(CalcError::Value);
    }
    std::string num = negative ? "-" : "";
    std::string int_digits;
    if (!whole.empty()) {
        std::size_t groups = 0, start = 0;
        while (true) {
            const std::size_t p = whole.find(group, start);
            const std::u32string_view g = whole.substr(start, p == std::u32string_view::npos ? whole.size() - start : p - start);
            if (g.empty()) return std::unexpected(CalcError::Value);
            for (char32_t c : g)
                if (c < '0' || c > '9') return std::unexpected(CalcError::Value);
            if (groups == 0 ? g.size() > 3 && p != std::u32string_view::npos : g.size() != 3)
                return std::unexpected(CalcError::Value);
            for (char32_t c : g) int_digits += static_cast<char>(c);
            ++groups;
            if (p == std::u32string_view::npos) break;
            start = p + 1;
        }
    }
    for (char32_t c : frac)
        if (c < '0' || c > '9') return std::unexpected(CalcError::Value);
    if (int_digits.empty() && frac.empty()) return std::unexpected(CalcError::Value);
    num += int_digits.empty() ? "0" : int_digits;
    if (!frac.empty()) {
        num += '.';
        for (char32_t c : frac) num += static_cast<char>(c);
    }
    double x = 0;
    const auto r = std::from_chars(num.data(), num.data() + num.size(), x);
    if (r.ec != std::errc()) return std::unexpected(CalcError::Num);
    x /= std::pow(100.0, percents);
    if (!std::isfinite(x)) return std::unexpected(CalcError::Num);
    return CalcValue::number(x);
}

std::string value_to_text(const CalcValue& v, bool strict) {
    switch (v.tag()) {
        case CalcValue::Tag::Number: return coerce::number_to_general(v.as_number());
        case CalcValue::Tag::Bool: return v.as_bool() ? "TRUE" : "FALSE";
        case CalcValue::Tag::Empty: return "";
        case CalcValue::Tag::Error: return std::string(value::CalcError::as_str(v.as_error()));
        case CalcValue::Tag::Array: {
            const auto& a = v.as_array();
            return "Array(" + std::to_string(a.rows()) + "x" + std::to_string(a.cols()) + ")";
        }
        case CalcValue::Tag::Text: break;
    }
    if (!strict) return std::string(v.as_text());
    std::string out = "\"";
    for (char c : v.as_text()) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

namespace {

// The format argument of VALUETOTEXT and ARRAYTOTEXT (read first): strict when 1.
std::expected<bool, CalcError> read_strict(const EvalContext& ctx, std::span<const FuncArg> args) {
    if (args.size() < 2) return false;
    TAVRO_ASSIGN_OR_RETURN(double f, read_whole(ctx, args, 1));
    if (f != 0 && f != 1) return std::unexpected(CalcError::Value);
    return f == 1;
}

}  // namespace

CalcResult valuetotext(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(bool strict, read_strict(ctx, args));
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, args[0].value(ctx));
    return text_value(value_to_text(v, strict));
}

CalcResult arraytotext(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(bool strict, read_strict(ctx, args));
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, args[0].value(ctx));
    TextBuilder out;
    // Concise: every element joined by ", ". Strict: braces, "," between columns, ";" between rows.
    if (strict) out.add("{");
    if (v.is_array()) {
        const auto& a = v.as_array();
        const auto cells = a.cells();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out.add(!strict ? ", " : i % a.cols() == 0 ? ";" : ",");
            if (!out.add(value_to_text(cells[i], strict))) break;
        }
    } else {
        out.add(value_to_text(v, strict));
    }
    if (strict) out.add("}");
    return std::move(out).finish();
}

}  // namespace tavro::turbo::calc::functions::text
