#include "turbo/driver/render.hpp"

#include <stdexcept>

#include "turbo/structural/a1.hpp"

namespace tavro::turbo::driver {

std::optional<std::string> freeze_panes_text(const std::optional<meta::SheetViewMeta>& view) {
    if (!view || !view->pane) return std::nullopt;
    const meta::PaneMeta& p = *view->pane;
    if (p.state == meta::PaneState::Split || !p.top_left_cell) return std::nullopt;
    return structural::a1(p.top_left_cell->first, p.top_left_cell->second);
}

std::string_view sheet_state_name(uint8_t state) {
    static constexpr std::string_view NAMES[] = {"visible", "hidden", "veryHidden"};
    if (state > 2) throw std::logic_error("sheet state out of range");
    return NAMES[state];
}

std::string_view chart_anchor_kind_name(uint32_t kind) {
    static constexpr std::string_view NAMES[] = {"twoCell", "oneCell", "absolute"};
    if (kind > 2) throw std::logic_error("chart anchor kind out of range");
    return NAMES[kind];
}

std::string argb_hex(uint32_t argb) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, argb >>= 4) out[static_cast<size_t>(i)] = DIGITS[argb & 0xF];
    return out;
}

}  // namespace tavro::turbo::driver
