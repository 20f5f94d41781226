#pragma once
// Byte-level XML helpers. Nothing here builds a tree or checks well-formedness: every reader of
// package parts finds elements and attributes by byte search over the decompressed part and
// unescapes only the values it keeps. The exact matching rules below decide what every reader
// sees, so they are deliberately narrow and predictable (for example, an attribute is found only
// when a space precedes its name and its value is double-quoted).
//
// Comments, CDATA sections and processing instructions are not understood: text inside them that
// looks like markup is matched like any other bytes. None of these functions fails: a missing
// element, an unterminated value or an unreadable number gives an absent result. All are linear
// in the bytes they look at, whatever those bytes hold.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::turbo::structural {

using Bytes = std::span<const uint8_t>;

inline Bytes as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(Bytes b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Offset of the first occurrence of `needle` in `hay` at or after `from`, or npos. A vectorised
// substring search: every helper here and the readers built on them search through this.
constexpr size_t npos = static_cast<size_t>(-1);
size_t find_bytes(Bytes hay, size_t from, std::string_view needle);

// Raw (still escaped) value of the first occurrence of ` NAME="` anywhere in `tag`, up to the
// next '"'. A name preceded by TAB or a line break, single-quoted values and blanks around '='
// are not found; a needle inside another attribute's value matches there. Names of up to 45
// bytes are searched without allocation.
std::optional<Bytes> find_attr(Bytes tag, std::string_view name);

// find_attr read as a signed 64-bit decimal: Unicode white space around it is trimmed, then an
// optional sign and digits only. Entities are not decoded. Absent for anything else.
std::optional<int64_t> elem_attr_i64(Bytes tag, std::string_view name);

// Offset of the '<' of the first start tag (self-closing included) at or after `start` whose
// local name (the part after the first ':', or the whole name) equals `local` byte for byte.
// Closing tags, comments and processing instructions are skipped; `<sheets>` never matches sheet.
std::optional<size_t> find_open_local(Bytes part, size_t start, std::string_view local);

// Offset of the '<' of the first closing tag at or after `start` with that local name.
std::optional<size_t> find_close_local(Bytes part, size_t start, std::string_view local);

// Decoded text of the first element with that local name: empty for a self-closing element;
// absent when the element, the end of its start tag or its closing tag is missing. Child markup
// is returned as text; nested elements of the same name are not counted.
std::optional<std::string> first_elem_text(Bytes part, std::string_view local, std::vector<uint8_t>& scratch);

// The first element with that local name, from its '<' to the '>' of its closing tag (to the end
// of `part` when that '>' is missing); a self-closing element is its start tag alone. Absent when
// the element, the end of its start tag or its closing tag is missing.
std::optional<Bytes> child_elem_region(Bytes part, std::string_view local);

// The decoded contents of every `t` element in the region (any prefix, any attributes), joined
// in document order. Phonetic runs (`rPh`) are skipped with their readings: a base text followed
// by its furigana reads as the base text alone. A `t` without a closing tag runs to the region's
// end; a self-closing `<t/>` adds nothing.
std::string concat_t_texts(Bytes region, std::vector<uint8_t>& scratch);

// `text` without the Unicode white space (White_Space property) at either end. Expects UTF-8.
std::string_view trim_ws(std::string_view text);

// A copy of a reference text with every '$' left out.
std::string drop_dollars(std::string_view text);

}  // namespace tavro::turbo::structural
