#pragma once
// Dict forms of style records, shared by the style accessors and the conditional-format accessor
// (differential formats). Each builder returns a new dict with its keys in a fixed order, or
// throws py::PyErrAlreadySet with the Python error set.
#include <utility>

#include "py/py.hpp"
#include "turbo/styles/records.hpp"

namespace tavro::turbo::python {

// {"kind": "none" | "auto"}, {"kind": "rgb", "argb": "AARRGGBB"} (upper-case hex),
// {"kind": "indexed", "indexed": int} or {"kind": "theme", "theme": int, "tint": float}.
py::Ref color_to_dict(const styles::Color& c);
// "pattern", "fg", "bg".
py::Ref fill_to_dict(const styles::Fill& f);
// "style", "color"; both None when the side has no style, even if it names a colour, since a
// side without a line style draws nothing.
py::Ref side_to_dict(const styles::BorderSide& s);
// "left", "right", "top", "bottom", "diagonal", "diagonal_up", "diagonal_down", "outline".
py::Ref border_to_dict(const styles::Border& b);
// "horizontal", "vertical", "text_rotation", "wrap_text", "shrink_to_fit", "indent",
// "relative_indent", "justify_last_line", "reading_order".
py::Ref alignment_to_dict(const styles::Alignment& a);
// "locked", "hidden".
py::Ref protection_to_dict(bool locked, bool hidden);
inline py::Ref protection_to_dict(const std::pair<bool, bool>& p) { return protection_to_dict(p.first, p.second); }

}  // namespace tavro::turbo::python
