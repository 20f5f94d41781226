#include "text/space.hpp"

#include <cstddef>

#include "text/utf.hpp"

namespace tavro::text {

std::string_view trim_unicode_space(std::string_view s) noexcept {
    // One forward pass: remember where the first non-space character starts and where the last
    // one ends.
    std::size_t pos = 0, first = s.size(), last_end = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        // ASCII needs no decoding.
        const unsigned char b = static_cast<unsigned char>(s[pos]);
        const char32_t c = b < 0x80 ? (++pos, char32_t{b}) : next_scalar(s, pos);
        if (!is_unicode_space(c)) {
            if (first == s.size()) first = start;
            last_end = pos;
        }
    }
    if (first == s.size()) return {};
    return s.substr(first, last_end - first);
}

}  // namespace tavro::text
