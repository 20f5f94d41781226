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
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "text/number.hpp"

namespace tavro::turbo::structural {

// Raw (still escaped) value of the first occurrence of ` NAME="` anywhere in `tag`, up to the
// next '"'. A name preceded by TAB or a line break, single-quoted values and blanks around '='
// are not found; a needle inside another attribute's value matches there. Names of up to 45
// bytes are searched without allocation.
std::optional<Bytes> find_attr(Bytes tag, std::string_view name);

// The attribute readers every package reader shares, each over find_attr. None of them fails:
// a missing attribute, or a value that does not read, is absent, and each caller states its own
// default.
//
// The value unescaped (entities and character references) and made text, every invalid UTF-8
// sequence replaced by U+FFFD. An empty value is the empty text. `scratch` is reused between
// calls, so only values holding '&' cost an unescaping copy.
std::optional<std::string> attr_text(Bytes tag, std::string_view name, std::vector<uint8_t>& scratch);

// The value as a decimal integer of type T: one optional '+' ('-' too for a signed T), then
// ASCII digits only, within T's range; no white space or point. Not unescaped. A value that is
// not ASCII cannot hold only digits, so it needs no separate UTF-8 check.
template <class T>
std::optional<T> attr_int(Bytes tag, std::string_view name) {
    const auto raw = find_attr(tag, name);
    if (!raw) return std::nullopt;
    return text::parse_int<T>(as_text(*raw), text::Plus::Accept);
}

// Decimal floating point: optional sign ('+' too), digits with optional fraction and exponent,
// or inf / infinity / nan in any case; nothing around it. A value that is not valid UTF-8 is
// absent. Not unescaped.
std::optional<double> attr_f64(Bytes tag, std::string_view name);

// Three states: absent, true ("1", or "true" in any ASCII letter case, exactly) or false (any
// other present value: "0", "yes", "", " true"). Not unescaped.
std::optional<bool> attr_flag(Bytes tag, std::string_view name);

// find_attr read as a signed 64-bit decimal: Unicode white space around it is trimmed, then an
// optional sign and digits only. Entities are not decoded. Absent for anything else.
std::optional<int64_t> elem_attr_i64(Bytes tag, std::string_view name);

// Offset of the '<' of the first start tag (self-closing included) at or after `start` whose
// local name (the part after the first ':', or the whole name) equals `local` byte for byte.
// Closing tags, comments and processing instructions are skipped; `<sheets>` never matches sheet.
std::optional<size_t> find_open_local(Bytes part, size_t start, std::string_view local);

// Offset of the '<' of the first closing tag at or after `start` with that local name.
std::optional<size_t> find_close_local(Bytes part, size_t start, std::string_view local);

// One start tag cut out of a region at `lt`, the offset of its '<': from there up to, not
// including, the first '>' after it, or to the region's end when no '>' follows (then the
// element has no body: `closed` is false and `end` is the region's size).
struct TagSpan {
    Bytes tag;
    size_t end = 0;             // offset of that '>' in the region, or the region's size
    bool closed = false;        // a '>' was found
    bool self_closing = false;  // closed, and the byte before the '>' is '/'
};
TagSpan cut_start_tag(Bytes region, size_t lt);

// Calls `visit(const TagSpan&)` for every start tag whose local name is `local` (as
// find_open_local matches it), in document order. The search goes on after each tag's '>';
// a tag that never closes is the last one visited.
template <class Visit>
void for_each_local_tag(Bytes region, std::string_view local, Visit&& visit) {
    size_t pos = 0;
    while (pos < region.size()) {
        const auto lt = find_open_local(region, pos, local);
        if (!lt) return;
        const TagSpan t = cut_start_tag(region, *lt);
        visit(t);
        if (!t.closed) return;
        pos = t.end + 1;
    }
}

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
