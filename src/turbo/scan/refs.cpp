#include "turbo/scan/refs.hpp"

#include <algorithm>

namespace tavro::turbo::scan {

namespace {

constexpr uint64_t MAX_ROW = 1'048'576;
constexpr uint64_t MAX_COL = 16'384;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Value of 1-3 column letters; callers check the count first, so this cannot overflow.
uint32_t letters_value(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) v = v * 26 + static_cast<uint32_t>((c | 0x20) - 'a' + 1);
    return v;
}

std::size_t count_letters(std::string_view s, std::size_t from) {
    std::size_t i = from;
    while (i < s.size() && is_letter(s[i])) ++i;
    return i - from;
}

// Structural UTF-8 check (overlongs, surrogates and values past U+10FFFF rejected). The
// lenient reader treats malformed text as empty rather than guessing at it.
bool utf8_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

// Unsigned 32-bit decimal with one optional leading '+'; anything else (empty, a lone sign,
// a '-', a stray byte, overflow) is unreadable.
std::optional<uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// One corner of the lenient reader: (row, column), zero-based.
std::pair<uint32_t, uint32_t> lenient_corner(std::string_view s) {
    std::size_t i = 0;
    // Absolute markers carry no position; "$B$3" is the cell B3.
    if (i < s.size() && s[i] == '$') ++i;
    const std::size_t nl = count_letters(s, i);
    const uint32_t col = (nl >= 1 && nl <= 3) ? letters_value(s.substr(i, nl)) - 1 : 0;
    i += nl;
    if (nl > 0 && i < s.size() && s[i] == '$') ++i;
    const auto num = parse_u32(s.substr(i));
    const uint32_t row = (num && *num > 0) ? *num - 1 : 0;
    return {row, col};
}

}  // namespace

structural::CellRange parse_ref_range(std::string_view text) noexcept {
    if (!utf8_valid(text)) text = {};
    const std::size_t colon = text.find(':');
    const std::string_view left = colon == std::string_view::npos ? text : text.substr(0, colon);
    const std::string_view right = colon == std::string_view::npos ? text : text.substr(colon + 1);
    const auto [r1, c1] = lenient_corner(left);
    const auto [r2, c2] = lenient_corner(right);
    return structural::CellRange{r1, c1, r2, c2};
}

std::optional<std::pair<uint32_t, uint32_t>> parse_ref_component(std::string_view s) noexcept {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '$') ++i;
    const std::size_t nl = count_letters(s, i);
    if (nl < 1 || nl > 3) return std::nullopt;
    const uint32_t col = letters_value(s.substr(i, nl));
    i += nl;
    if (i < s.size() && s[i] == '$') ++i;
    if (i == s.size()) return std::nullopt;
    uint64_t row = 0;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        row = row * 10 + static_cast<uint64_t>(s[i] - '0');
        // Leading zeros are allowed, so the digit count is unbounded; stop the value early.
        if (row > MAX_ROW) row = MAX_ROW + 1;
    }
    if (col < 1 || col > MAX_COL || row < 1 || row > MAX_ROW) return std::nullopt;
    return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(row), col};
}

std::optional<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> parse_ref_range_strict(
    std::string_view text) noexcept {
    const std::size_t colon = text.find(':');
    std::string_view left = text, right = text;
    if (colon != std::string_view::npos) {
        if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
        left = text.substr(0, colon);
        right = text.substr(colon + 1);
    }
    const auto a = parse_ref_component(left);
    if (!a) return std::nullopt;
    const auto b = colon == std::string_view::npos ? a : parse_ref_component(right);
    if (!b) return std::nullopt;
    return std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>{
        std::min(a->first, b->first), std::min(a->second, b->second),
        std::max(a->first, b->first), std::max(a->second, b->second)};
}

}  // namespace tavro::turbo::scan
