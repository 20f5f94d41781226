#pragma once
// Attribute and element-text readers for the metadata readers of the fast reader (sheet views,
// page setup, protection, properties, validations, conditional formats, row records).
//
// These readers never build a tree: a caller cuts one start tag (from its '<' up to, not
// including, the next '>') or one element region out of an inflated part and reads it here.
// Attribute lookup is the shared byte-level rule of structural::find_attr: ` NAME="` preceded by
// a space and double-quoted, so single-quoted or tab-separated attributes are not seen. None of
// these functions fails: anything missing or unreadable is an absent result, and each caller
// states its own default.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "turbo/structural/xml.hpp"
#include "turbo/structural/xml_tags.hpp"

namespace tavro::turbo::meta {

// The value unescaped (named entities and character references) and made text, every invalid
// UTF-8 sequence replaced by U+FFFD. An empty value is the empty text, not absence.
std::optional<std::string> attr_owned(Bytes tag, std::string_view name);

// Unsigned decimal: one optional leading '+', then ASCII digits only (leading zeros allowed);
// no sign, white space or point; out of range gives nothing. Not unescaped.
inline std::optional<uint32_t> attr_u32(Bytes tag, std::string_view name) {
    return structural::attr_int<uint32_t>(tag, name);
}
inline std::optional<uint8_t> attr_u8(Bytes tag, std::string_view name) {
    return structural::attr_int<uint8_t>(tag, name);
}

// Decimal floating point: optional sign, digits with optional fraction and exponent, or
// inf / infinity / nan in any case; nothing around it.
using structural::attr_f64;

// Three states: absent (nullopt), true ("1" or "true" in any ASCII case, exactly), false
// (any other present value, "0", "yes", "" and " true" among them). Not unescaped.
using structural::attr_flag;

// The same readers over a start tag found by the shared XML syntax: its attributes in any
// spelling (white space around '=', either quote).
std::optional<std::string> attr_owned(const structural::Markup& tag, std::string_view name);
inline std::optional<uint32_t> attr_u32(const structural::Markup& tag, std::string_view name) {
    return structural::tag_int<uint32_t>(tag, name);
}
inline std::optional<uint8_t> attr_u8(const structural::Markup& tag, std::string_view name) {
    return structural::tag_int<uint8_t>(tag, name);
}
inline std::optional<double> attr_f64(const structural::Markup& tag, std::string_view name) {
    return structural::tag_f64(tag, name);
}
inline std::optional<bool> attr_flag(const structural::Markup& tag, std::string_view name) {
    return structural::tag_flag(tag, name);
}

// Text of the first `<name` element of the region, which must be exactly that name (the next
// byte a space, '/', '>' or the region end; later occurrences are not tried). Self-closing:
// the empty text. Child markup stays in the text; the text is unescaped and made valid UTF-8.
std::optional<std::string> text_child(Bytes region, std::string_view name);

// Text of the first element with that local name, with or without a namespace prefix (for
// document properties, where writers differ on prefixes). An unprefixed element is preferred
// to an earlier prefixed one. Self-closing: the empty text.
std::optional<std::string> local_elem_text(Bytes part, std::string_view local);

}  // namespace tavro::turbo::meta
