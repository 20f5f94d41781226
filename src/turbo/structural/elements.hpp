#pragma once
// Element helpers of the editor and the sheet readers: exact-name element search, attribute
// value as text and the text between two fixed tags. Like every XML helper of the system they
// match bytes (no tree, no well-formedness check) and never fail: a miss is an absent result.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "turbo/structural/xml.hpp"

namespace tavro::turbo::structural {


// Offset of the '<' of the first start tag named exactly `name` (qualified name as written) at or
// after `start`. The name must be followed by TAB, LF, CR, space, '/' or '>', so `<row` never
// matches `<rowBreaks`, and `<x:row` is not `row`. A hit that ends the bytes gives absent.
std::optional<size_t> find_element(Bytes part, std::string_view name, size_t start);

// Raw value of the first `NAME="` anywhere in `tag`, as owned text (invalid UTF-8 replaced).
// Unlike structural::find_attr no space is required before the name, so it also matches the tail
// of a longer attribute name (`id` finds `r:id="…"`, `ref` finds `sqref="…"` when that comes first).
std::optional<std::string> extract_xml_attr(Bytes tag, std::string_view name);

// Raw text between the first `open` (e.g. "<v>") and the first `close` (e.g. "</v>"), both searched
// from the start of `bytes`. Absent when either is missing or when the closing tag does not begin
// strictly after the opening one ends (so `<v></v>` is absent, not empty). An opening tag written
// with attributes does not match.
std::optional<std::string> extract_tag_value(Bytes bytes, std::string_view open, std::string_view close);

}  // namespace tavro::turbo::structural
