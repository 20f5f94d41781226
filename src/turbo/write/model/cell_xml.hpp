#pragma once
// The XML of a cell's value, shared by the package writer and the in-place editor so that a cell
// reads the same whichever wrote it. Each writes the rest of a `c` element after the closing
// quote of its last attribute (`<c r="B2" s="3"` is the caller's): the type attribute, the
// content and "</c>".
#include <string>
#include <string_view>

#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::model {

// ` t="e"><v>TEXT</v></c>`.
void cell_error_tail(std::string& out, std::string_view text);

// `><v>NUMBER</v></c>`, or the error #NUM! for an infinity (no number text means one). A NaN
// is the caller's to leave out: the writer drops the cell, the editor empties it.
void cell_number_tail(std::string& out, double v);

// ` t="inlineStr"><is><t>TEXT</t></is></c>`, with xml:space="preserve" when the text begins or
// ends with white space. The caller cuts the text to the cell limit first.
void cell_inline_text_tail(std::string& out, std::string_view text);

// A formula: the type of its cached value (none for a number), the `f` element by the formula's
// kind, the cached value in `v` when `with_cached` (a NaN dropped, an infinity #NUM!), "</c>".
void cell_formula_tail(std::string& out, const Formula& f, bool with_cached);

}  // namespace tavro::turbo::write::model
