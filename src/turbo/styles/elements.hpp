#pragma once
// The small byte-search toolkit of the style readers: locate a section container, list the
// elements of one name in a region, read attributes, and turn one colour, alignment, protection
// or border element into its record.
//
// The matching rules are narrower than a real XML parser's and are part of what the readers
// report: an element name must be followed by a space, '/' or '>' (a tab, CR or LF after the
// name hides the element), attributes are found only when a space precedes the name and the value
// is double-quoted, and the first closing tag of a name ends the element (same-name nesting is not
// counted). Nothing here fails: missing or malformed markup gives an absent value, a default or a
// shorter list.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/styles/records.hpp"

namespace tavro::turbo::styles {


// The inner bytes of the first container element named by `open` (e.g. "<fonts", closed by
// `close`, "</fonts>") of the main namespace anywhere in `part`, under any prefix the part binds
// to it, in any spelling of its tags. Absent when the element, the end of its start tag or its
// end tag is missing, and for a self-closing container such as <dxfs count="0"/>.
std::optional<Bytes> container(Bytes part, std::string_view open, std::string_view close);

// One element found by each_element: `element` runs from its '<' to the end of its closing tag
// (or of its self-closing start tag; to the region end when the closing tag is missing);
// `start_tag` runs from after '<' up to, not including, the closing '>' or '/>', so it begins
// with the element's name. Both borrow the searched bytes.
struct Element {
    Bytes element;
    Bytes start_tag;
};

// The elements with local name `name` in `region` (any prefix, any white space after the name,
// comments and CDATA stepped over), in document order; nested ones inside a match are not listed
// separately. A start tag that is not closed ends the list.
std::vector<Element> each_element(Bytes region, std::string_view name);

// The first element named `name` in `region`: each_element's first result, without listing the rest.
std::optional<Element> first_element(Bytes region, std::string_view name);

// Attributes are read with the shared readers of structural/xml.hpp (find_attr, attr_text,
// attr_flag, attr_int). The style readers alone read single-precision floats: the grammar of
// parse_f64 (with inf and nan), rounded to float. Absent or unreadable: nothing.
std::optional<float> attr_float(Bytes start_tag, std::string_view name);

// A colour element's start tag: only the first of rgb, indexed, theme (with tint), auto counts.
// A six-digit rgb gets alpha 00 put before it; a bad rgb value is rgb 0 (it does not fall through
// to the later attributes); no colour attribute, or auto not true, is rgb 0.
Color parse_color(Bytes start_tag);

// An alignment element's start tag. horizontal and vertical are raw text (not unescaped).
Alignment parse_alignment(Bytes start_tag);

// A protection element's start tag as (locked, hidden): locked defaults to true, hidden to false.
std::pair<bool, bool> parse_protection(Bytes start_tag);

// A border element: its five sides (the first child of each name), the diagonal flags and outline
// (true when absent).
Border parse_border_elem(Bytes element, Bytes start_tag);

}  // namespace tavro::turbo::styles
