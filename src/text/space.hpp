#pragma once
// White space in the Unicode sense (the White_Space property), for texts that users type:
// a number or an error literal keeps its meaning with a no-break or ideographic space around it.
#include <string_view>

namespace tavro::text {

// True for the 25 White_Space characters: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_unicode_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// `s` without the Unicode white space at either end. Ill-formed UTF-8 is never white space, so
// it stays (and so does everything between the first and last other character).
std::string_view trim_unicode_space(std::string_view s) noexcept;
// Only the start, or only the end; each costs time in proportion to what it removes.
std::string_view trim_unicode_space_start(std::string_view s) noexcept;
std::string_view trim_unicode_space_end(std::string_view s) noexcept;

}  // namespace tavro::text
