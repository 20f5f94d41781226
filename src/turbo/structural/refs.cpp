#include "turbo/structural/refs.hpp"

#include <algorithm>

#include "text/number.hpp"
#include "text/utf.hpp"
#include "turbo/structural/a1.hpp"

namespace tavro::turbo::structural {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_letters(std::string_view s, std::size_t from) {
    std::size_t i = from;
    while (i < s.size() && is_letter(s[i])) ++i;
    return i - from;
}

// One corner of the lenient reader: (row, column), zero-based.
std::pair<uint32_t, uint32_t> lenient_corner(std::string_view s) {
    std::size_t i = 0;
    // Absolute markers carry no position; "$B$3" is the cell B3.
    if (i < s.size() && s[i] == '$') ++i;
    const std::size_t nl = count_letters(s, i);
    const uint32_t col = (nl >= 1 && nl <= 3) ? structural::letters_value(s.substr(i, nl)) - 1 : 0;
    i += nl;
    if (nl > 0 && i < s.size() && s[i] == '$') ++i;
    const auto num = text::parse_int<uint32_t>(s.substr(i), text::Plus::Accept);
    const uint32_t row = (num && *num > 0) ? *num - 1 : 0;
    return {row, col};
}

}  // namespace

structural::CellRange parse_ref_range(std::string_view text) noexcept {
    if (!tavro::text::is_utf8(text)) text = {};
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
    const uint32_t col = structural::letters_value(s.substr(i, nl));
    i += nl;
    if (i < s.size() && s[i] == '$') ++i;
    if (i == s.size()) return std::nullopt;
    uint64_t row = 0;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        row = row * 10 + static_cast<uint64_t>(s[i] - '0');
        // Leading zeros are allowed, so the digit count is unbounded; stop the value early.
        if (row > structural::GRID_ROWS) row = uint64_t{structural::GRID_ROWS} + 1;
    }
    if (col < 1 || col > structural::GRID_COLS || row < 1 || row > structural::GRID_ROWS) return std::nullopt;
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

}  // namespace tavro::turbo::structural
