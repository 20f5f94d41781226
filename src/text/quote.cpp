#include "text/quote.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "text/utf.hpp"

namespace tavro::text {
namespace {

struct Range {
    char32_t lo, hi;
};

// Sorted, non-overlapping. Format characters, separators and spaces that render invisibly or
// not at all; control characters, private use and noncharacters are tested by rule below.
constexpr Range INVISIBLE[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

}  // namespace

bool is_escaped_in_quotes(char32_t c) noexcept {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
    if (c < 0xA0) return false;
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) {
        // private use (planes 15 and 16 are private use up to their two noncharacters)
        return true;
    }
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;  // noncharacters
    const auto it = std::upper_bound(std::begin(INVISIBLE), std::end(INVISIBLE), c,
                                     [](char32_t v, const Range& r) { return v < r.lo; });
    return it != std::begin(INVISIBLE) && c <= std::prev(it)->hi;
}

void append_debug_quoted(std::string& out, std::string_view s) {
    out += '"';
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = next_scalar(s, pos);
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (is_escaped_in_quotes(c)) {
                    char buf[8];
                    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(c), 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out += '}';
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out += '"';
}

std::string debug_quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_debug_quoted(out, s);
    return out;
}

}  // namespace tavro::text
