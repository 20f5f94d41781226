#include "text/space.hpp"

#include <cstddef>

#include "text/utf.hpp"

namespace tavro::text {

namespace {

bool is_continuation(char b) noexcept { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

}  // namespace

std::string_view trim_unicode_space_start(std::string_view s) noexcept {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t next = pos;
        const unsigned char b = static_cast<unsigned char>(s[pos]);
        const char32_t c = b < 0x80 ? (++next, char32_t{b}) : next_scalar(s, next);
        if (!is_unicode_space(c)) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_unicode_space_end(std::string_view s) noexcept {
    // Walks back one character at a time, so the cost is that of what is removed. UTF-8 lead
    // bytes are never continuation bytes: the last character starts at the last non-continuation
    // byte within four bytes of the end, and is white space only if it decodes to exactly the
    // rest of the text.
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && is_continuation(s[start])) --start;
        std::size_t end = start;
        const char32_t c = next_scalar(s, end);
        if (end != s.size() || !is_unicode_space(c)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::string_view trim_unicode_space(std::string_view s) noexcept {
    return trim_unicode_space_end(trim_unicode_space_start(s));
}

}  // namespace tavro::text
