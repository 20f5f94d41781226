#pragma once
// Reference texts typed by a user, checked against the grid and returned in the form a part
// carries. A reference is a cell ("B2"), a range ("A1:C10"), whole columns ("A:C") or whole rows
// ("2:5"), "$" markers kept; an inverted range is turned round ("C10:A1" gives "A1:C10",
// "$C1:A$9" gives "A1:$C$9": each marker stays with its row or column). Nothing when the text is
// not one, a position off the grid included.
#include <optional>
#include <string>
#include <string_view>

namespace tavro::turbo::write::build {

// A cell or range (`cell_only`: a cell) with an optional sheet qualifier, kept and quoted when
// the name needs it.
std::optional<std::string> normal_range(std::string_view text, bool cell_only);

// A list of references separated by spaces, without qualifiers and without "$" markers (a list
// of cells holds none: the cells of a conditional format or validation).
std::optional<std::string> normal_sqref(std::string_view text);

}  // namespace tavro::turbo::write::build
