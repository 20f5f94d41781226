#pragma once
// Element and attribute helpers every reader of package parts shares, over the XML syntax layer
// (xml_syntax.hpp): no tree is built, elements and attributes are found in the decompressed part
// and only the values kept are unescaped. Every spelling XML allows reads the same: attributes
// after any white space, around '=' with white space, in double or single quotes, never inside
// another attribute's value; element searches step over comments, processing instructions and
// CDATA sections and accept a raw '>' inside quoted values.
//
// Element searches come in two forms: by local name (the part after the first ':', any prefix)
// and, given the part's Prefixes, by namespace and local name, where a foreign element never
// matches by its local name alone. None of these functions fails: a missing element, an
// unterminated value or an unreadable number gives an absent result. All are linear in the bytes
// they look at, whatever those bytes hold.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "text/number.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::structural {

// Raw (still escaped) value of the attribute named exactly `name` (qualified name as written,
// "r:id" included) of a start tag. `tag` is a cut start tag ("<c r=\"A1\" t=\"s\"", '>' or "/>"
// optional), the same without its '<', or attribute bytes alone. Anything after the tag's own
// '>' (outside quotes) is not looked at. An unterminated value is absent.
std::optional<Bytes> find_attr(Bytes tag, std::string_view name);
// The namespaced attribute `local` of `ns` (r:id: OfficeRels, "id") under any prefix bound to it,
// by the tag's own declarations or the part's root (attr_raw_ns).
std::optional<Bytes> find_attr(Bytes tag, const Prefixes& prefixes, Ns ns, std::string_view local);

// The attribute readers every package reader shares, each over find_attr. None of them fails:
// a missing attribute, or a value that does not read, is absent, and each caller states its own
// default.
//
// The value unescaped (entities and character references) and made text, every invalid UTF-8
// sequence replaced by U+FFFD. An empty value is the empty text. `scratch` is reused between
// calls, so only values holding '&' cost an unescaping copy.
std::optional<std::string> attr_text(Bytes tag, std::string_view name, std::vector<uint8_t>& scratch);
// The value of an attribute holding user text (a sheet or defined name): as above, with the raw
// TAB, CR and LF an XML processor reads as spaces read so (decode::decode_attr).
std::optional<std::string> attr_text_normalised(Bytes tag, std::string_view name);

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
// Closing tags, comments, processing instructions and CDATA sections are skipped; `<sheets>`
// never matches sheet.
std::optional<size_t> find_open_local(Bytes part, size_t start, std::string_view local);
// The same for the element `local` of `ns` under the part's prefixes.
std::optional<size_t> find_open(Bytes part, size_t start, const Prefixes& prefixes, Ns ns, std::string_view local);

// Offset of the '<' of the first closing tag at or after `start` with that local name (its name
// ends at white space or '>'); comments and CDATA sections are skipped.
std::optional<size_t> find_close_local(Bytes part, size_t start, std::string_view local);
std::optional<size_t> find_close(Bytes part, size_t start, const Prefixes& prefixes, Ns ns, std::string_view local);

// One start tag cut out of a region at `lt`, the offset of its '<': from there up to, not
// including, the '>' ending it (the first '>' outside quoted values). When none follows before a
// '<' or the region's end, `closed` is false and `end` is where the tag was cut off (that '<' or
// the region's size).
struct TagSpan {
    Bytes tag;
    size_t end = 0;             // offset of that '>' in the region, or where the tag was cut off
    bool closed = false;        // a '>' was found
    bool self_closing = false;  // closed, and the byte before the '>' is '/'
};
TagSpan cut_start_tag(Bytes region, size_t lt);

// The next start tag at or after `pos` with that local name (or that element of `ns`), as a
// piece of markup, and the same as a TagSpan.
std::optional<Markup> next_tag(Bytes region, size_t pos, std::string_view local);
std::optional<Markup> next_tag(Bytes region, size_t pos, const Prefixes& prefixes, Ns ns, std::string_view local);
TagSpan tag_span(Bytes region, const Markup& m);

// Calls `visit(const TagSpan&)` for every start tag whose local name is `local` (as
// find_open_local matches it), in document order, comments and CDATA sections stepped over.
// The search goes on after each tag; one cut off by a '<' is visited and the search goes on from
// that '<'.
template <class Visit>
void for_each_local_tag(Bytes region, std::string_view local, Visit&& visit) {
    size_t pos = 0;
    while (auto m = next_tag(region, pos, local)) {
        visit(tag_span(region, *m));
        pos = m->end;
    }
}
// The same for the element `local` of `ns` under the part's prefixes.
template <class Visit>
void for_each_tag(Bytes region, const Prefixes& prefixes, Ns ns, std::string_view local, Visit&& visit) {
    size_t pos = 0;
    while (auto m = next_tag(region, pos, prefixes, ns, local)) {
        visit(tag_span(region, *m));
        pos = m->end;
    }
}

// Decoded text of the first element with that local name: empty for a self-closing element;
// absent when the element, the end of its start tag or its closing tag is missing. Content of
// text alone reads as XML text (CDATA literally, comments dropped); content holding child
// elements is returned with its markup, entities decoded. Nested elements of the same name are
// not counted.
std::optional<std::string> first_elem_text(Bytes part, std::string_view local, std::vector<uint8_t>& scratch);
std::optional<std::string> first_elem_text(Bytes part, const Prefixes& prefixes, Ns ns, std::string_view local,
                                           std::vector<uint8_t>& scratch);

// The first element with that local name, from its '<' to the '>' of its closing tag (to the end
// of `part` when that '>' is missing); a self-closing element is its start tag alone. Absent when
// the element, the end of its start tag or its closing tag is missing.
std::optional<Bytes> child_elem_region(Bytes part, std::string_view local);
std::optional<Bytes> child_elem_region(Bytes part, const Prefixes& prefixes, Ns ns, std::string_view local);

// The decoded contents of every `t` element in the region (any prefix, any attributes), joined
// in document order; CDATA sections are text, comments are dropped, each `t` is read as user
// text (append_user_text: line ends normalised, `_xHHHH_` escapes decoded). Phonetic runs
// (`rPh`) are skipped with their readings: a base text followed by its furigana reads as the
// base text alone. A `t` without a closing tag runs to the region's end; a self-closing `<t/>` adds
// nothing. The second form matches `t` and `rPh` of the main namespace only.
std::string concat_t_texts(Bytes region, std::vector<uint8_t>& scratch);
std::string concat_t_texts(Bytes region, const Prefixes& prefixes, std::vector<uint8_t>& scratch);

// `text` without the Unicode white space (White_Space property) at either end. Expects UTF-8.
std::string_view trim_ws(std::string_view text);

// A copy of a reference text with every '$' left out.
std::string drop_dollars(std::string_view text);

}  // namespace tavro::turbo::structural
