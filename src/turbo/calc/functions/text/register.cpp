#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "text/utf.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/text/detail.hpp"
#include "turbo/calc/functions/text/text.hpp"
#include "turbo/calc/functions/text/unicode.hpp"

namespace tavro::turbo::calc::functions::text {

namespace detail {

std::expected<std::string, CalcError> read_text(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, args[i].value(ctx));
    return coerce::coerce_text(v);
}

std::expected<double, CalcError> read_number(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, args[i].value(ctx));
    return coerce::coerce_number(v, ctx.date1904);
}

std::expected<double, CalcError> read_whole(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, args[i].value(ctx));
    return trunc_arg(v);
}

std::expected<bool, CalcError> read_flag(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, args[i].value(ctx));
    if (v.is_bool()) return v.as_bool();
    TAVRO_ASSIGN_OR_RETURN(double x, coerce::coerce_number(v, ctx.date1904));
    return x != 0;
}

uint64_t to_u64_sat(double x) noexcept {
    if (!(x > 0)) return 0;
    if (x >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(x);
}

int64_t to_i64_sat(double x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775807.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(x);
}

int32_t to_i32_sat(double x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out.push_back(tavro::text::next_scalar(s, pos));
    return out;
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) tavro::text::append_utf8(out, c);
    return out;
}

std::u32string to_units(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t c = tavro::text::next_scalar(s, pos);
        if (c < 0x10000) {
            out.push_back(c);
        } else {
            out.push_back(0xD800 + ((c - 0x10000) >> 10));
            out.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string from_units(std::u32string_view u) {
    std::string out;
    out.reserve(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        const char32_t c = u[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
            tavro::text::append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            tavro::text::append_utf8(out, 0xFFFD);  // half of a pair cut apart
        } else {
            tavro::text::append_utf8(out, c);
        }
    }
    return out;
}

std::size_t count_chars(std::string_view s) noexcept {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

bool TextBuilder::add(char32_t c) {
    char buf[4];
    const std::size_t n = tavro::text::encode_utf8(c, buf);
    return add(std::string_view(buf, n), 1);
}

CalcResult TextBuilder::finish() && {
    if (over_) return std::unexpected(CalcError::Value);
    return CalcValue::text(std::move(out_));
}

CalcResult text_value(std::string s) {
    if (s.size() > MAX_TEXT_CHARS && count_chars(s) > MAX_TEXT_CHARS) return std::unexpected(CalcError::Value);
    return CalcValue::text(std::move(s));
}

CalcResult text_value(std::u32string_view s) {
    if (s.size() > MAX_TEXT_CHARS) return std::unexpected(CalcError::Value);
    return CalcValue::text(to_utf8(s));
}

namespace {

const CaseMapping* find_mapping(const CaseMapping* table, std::size_t n, char32_t c) {
    const CaseMapping* end = table + n;
    const CaseMapping* it = std::lower_bound(table, end, c, [](const CaseMapping& m, char32_t k) { return m.cp < k; });
    return it != end && it->cp == c ? it : nullptr;
}

void append_mapped(std::u32string& out, const CaseMapping* table, std::size_t n, char32_t c) {
    const CaseMapping* m = find_mapping(table, n, c);
    if (!m) {
        out.push_back(c);
        return;
    }
    for (char32_t x : m->out)
        if (x) out.push_back(x);
}

bool in_ranges(const CodeRange* table, std::size_t n, char32_t c) noexcept {
    const CodeRange* end = table + n;
    const CodeRange* it = std::upper_bound(table, end, c, [](char32_t k, const CodeRange& r) { return k < r.first; });
    return it != table && c <= (it - 1)->last;
}

}  // namespace

void append_upper(std::u32string& out, char32_t c) { append_mapped(out, UPPER_MAP, UPPER_MAP_SIZE, c); }
void append_lower(std::u32string& out, char32_t c) { append_mapped(out, LOWER_MAP, LOWER_MAP_SIZE, c); }
bool is_alphabetic(char32_t c) noexcept { return in_ranges(ALPHABETIC, ALPHABETIC_SIZE, c); }
bool is_cased(char32_t c) noexcept { return in_ranges(CASED, CASED_SIZE, c); }
bool is_case_ignorable(char32_t c) noexcept { return in_ranges(CASE_IGNORABLE, CASE_IGNORABLE_SIZE, c); }

}  // namespace detail

std::expected<double, CalcError> trunc_arg(const CalcValue& v) {
    TAVRO_ASSIGN_OR_RETURN(double x, coerce::coerce_number(v));
    return std::trunc(x);
}

}  // namespace tavro::turbo::calc::functions::text
