#include "turbo/structural/refs.hpp"

#include "text/utf.hpp"

namespace tavro::turbo::structural {

structural::CellRange parse_ref_range(std::string_view text) noexcept {
    if (!tavro::text::is_utf8(text)) text = {};
    return grid::parse_range_lenient(text);
}

std::optional<std::pair<uint32_t, uint32_t>> parse_ref_component(std::string_view s) noexcept {
    const auto cell = grid::parse_cell(s);
    if (!cell) return std::nullopt;
    return std::pair<uint32_t, uint32_t>{cell->row + 1, cell->col + 1};
}

std::optional<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> parse_ref_range_strict(
    std::string_view text) noexcept {
    const auto r = grid::parse_range(text);
    if (!r) return std::nullopt;
    return std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>{r->first_row + 1, r->first_col + 1, r->last_row + 1,
                                                              r->last_col + 1};
}

}  // namespace tavro::turbo::structural
