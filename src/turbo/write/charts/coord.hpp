#pragma once
// A1 text to (row, column) for the writers that place objects on cells (notes, charts,
// drawings). Lenient by design: the text comes from the model, which the write API filled with
// plain A1 references, and a writer never fails, so malformed text yields fallback numbers.
#include <cstdint>
#include <string_view>
#include <utility>

namespace tavro::turbo::write::charts {

// (row, column), both 1-based. The leading ASCII letters (either case) are the column (A = 1,
// AA = 27, not checked against the grid), 0 when there are none or more than three.
// The rest is the row: an unsigned 32-bit decimal with an optional leading '+'; when it is
// empty, only a sign, holds any other character or overflows, the row is 1.
// "B7" -> (7, 2), "C" -> (1, 3), "12" -> (12, 0), "B3x" -> (1, 2).
std::pair<uint32_t, uint32_t> coord_to_tuple(std::string_view text) noexcept;

}  // namespace tavro::turbo::write::charts
