#pragma once
// Markup the editor writes into a part that spells the main namespace with a prefix
// (`<x:row>`): the elements it writes must carry that prefix too, or they would land in no
// namespace (or a foreign default one) and vanish for every reader.
#include <string>
#include <string_view>

namespace tavro::turbo::overlay {

// Appends `xml`, markup we wrote ourselves with unprefixed element names, with every element
// name (start and end tags) put under `prefix`; unchanged when `prefix` is empty. What we write
// never holds a raw '<' in text or attribute values, so every '<' in it begins a tag; attribute
// names (xml:space) are left as they are.
void append_prefixed(std::string& out, std::string_view xml, std::string_view prefix);

}  // namespace tavro::turbo::overlay
