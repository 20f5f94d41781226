#include "turbo/write/charts/coord.hpp"

#include "grid/cell.hpp"

namespace tavro::turbo::write::charts {

std::pair<uint32_t, uint32_t> coord_to_tuple(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size() && grid::is_ascii_letter(text[i])) ++i;
    // More than three letters name no column: read as none, never as a wrapped number.
    const uint32_t col = grid::letters_number(text.substr(0, i)).value_or(0);
    std::string_view rest = text.substr(i);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return {1, col};
    uint64_t row = 0;
    for (const char c : rest) {
        if (!grid::is_ascii_digit(c)) return {1, col};
        row = row * 10 + static_cast<uint64_t>(c - '0');
        if (row > UINT32_MAX) return {1, col};
    }
    return {static_cast<uint32_t>(row), col};
}

}  // namespace tavro::turbo::write::charts
