#pragma once
// Steps shared by the fixups of several parts.
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "turbo/fixup/fixup.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::fixup {

// An auto filter's `ref` shifted (rows under `row_rule`, columns clamped), its filter columns,
// whose positions are offsets from the filter's first column, renumbered after a column edit
// and dropped when their column was deleted.
Change shift_auto_filter(Bytes el, const structural::Prefixes& px, const Shift& shift, BandRule row_rule);

}  // namespace tavro::turbo::fixup
