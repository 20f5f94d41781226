#pragma once
// The text forms a loaded sheet's records are shown in: cell references, the frozen-pane cell,
// the names of small coded values and colours. One definition each, shared by every caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "turbo/meta/records.hpp"

namespace tavro::turbo::driver {

// The first unfrozen cell of a frozen pane as A1 text ("B3"); nullopt without a view or pane,
// for a split pane, and for a frozen one without a top-left cell (it freezes nothing nameable).
std::optional<std::string> freeze_panes_text(const std::optional<meta::SheetViewMeta>& view);

// "visible", "hidden" or "veryHidden" for a sheet's state 0, 1 or 2.
std::string_view sheet_state_name(uint8_t state);

// "twoCell", "oneCell" or "absolute" for a chart anchor's kind 0, 1 or 2.
std::string_view chart_anchor_kind_name(uint32_t kind);

// An ARGB colour as eight upper-case hex digits, alpha first: 0xFF00FF00 -> "FF00FF00".
std::string argb_hex(uint32_t argb);

}  // namespace tavro::turbo::driver
