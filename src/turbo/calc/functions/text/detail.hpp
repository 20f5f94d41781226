#pragma once
// Argument reading and text building shared by the text family's files.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "turbo/calc/functions/text/text.hpp"

namespace tavro::turbo::calc::functions::text::detail {

// Argument i read as text, as a number, as a whole number (truncated toward zero), or as a
// flag (a number or numeric text true unless 0, a Bool itself, Empty false; other text #VALUE!).
std::expected<std::string, CalcError> read_text(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i);
std::expected<double, CalcError> read_number(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i);
std::expected<double, CalcError> read_whole(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i);
std::expected<bool, CalcError> read_flag(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i);

// Saturating conversions of a finite or infinite double (NaN gives 0).
uint64_t to_u64_sat(double x) noexcept;
int64_t to_i64_sat(double x) noexcept;
int32_t to_i32_sat(double x) noexcept;

// A to Z as a to z; every other character unchanged.
constexpr char32_t fold_ascii(char32_t c) noexcept { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
// Text as UTF-16 code units (a character past U+FFFF is two, a surrogate pair), the units that
// positions and counts of LEFT, MID, FIND and their kin are in, as LEN counts them; and back,
// a pair cut in half becoming U+FFFD.
std::u32string to_units(std::string_view s);
std::string from_units(std::u32string_view u);
// Unicode scalar values in UTF-8 text (lead bytes).
std::size_t count_chars(std::string_view s) noexcept;

// A text result, refused as #VALUE! once it would pass MAX_TEXT_CHARS characters; appends
// after the limit is passed are dropped, so a runaway result is never built.
class TextBuilder {
public:
    bool add(std::string_view s) { return add(s, count_chars(s)); }
    bool add(std::string_view s, std::size_t chars) {
        if (over_ || chars > MAX_TEXT_CHARS - chars_) {
            over_ = true;
            return false;
        }
        chars_ += chars;
        out_.append(s);
        return true;
    }
    bool add(char32_t c);
    bool over() const noexcept { return over_; }
    CalcResult finish() &&;

private:
    std::string out_;
    std::size_t chars_ = 0;
    bool over_ = false;
};

// A finished text value, #VALUE! when longer than MAX_TEXT_CHARS characters.
CalcResult text_value(std::string s);
CalcResult text_value(std::u32string_view s);

}  // namespace tavro::turbo::calc::functions::text::detail
