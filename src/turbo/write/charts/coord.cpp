#include "turbo/write/charts/coord.hpp"

namespace tavro::turbo::write::charts {

std::pair<uint32_t, uint32_t> coord_to_tuple(std::string_view text) noexcept {
    size_t i = 0;
    uint32_t col = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const char lower = static_cast<char>(c | 0x20);
        if (lower < 'a' || lower > 'z') break;
        col = col * 26u + static_cast<uint32_t>(lower - 'a' + 1);  // wraps by design
    }
    std::string_view rest = text.substr(i);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return {1, col};
    uint64_t row = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') return {1, col};
        row = row * 10 + static_cast<uint64_t>(c - '0');
        if (row > UINT32_MAX) return {1, col};
    }
    return {static_cast<uint32_t>(row), col};
}

}  // namespace tavro::turbo::write::charts
