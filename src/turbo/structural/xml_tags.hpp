#pragma once
// Element and attribute reading for the feature readers (sheet header and trailer, tables,
// comments, pivot tables), over the shared XML syntax: a start tag is found by its namespace and
// local name whatever its spelling (white space, quotes, prefix, self-closing or not), comments
// and processing instructions are never elements, CDATA is text, and attributes are read from
// the tag's attribute bytes in either quote. Nothing here fails: a miss is an absent result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "text/number.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::structural {

// ---- attributes of one start tag ----

// Raw (still escaped) value of the unprefixed attribute `name`.
inline std::optional<Bytes> tag_attr(const Markup& tag, std::string_view name) { return attr_raw(tag.attrs, name); }

// The value unescaped and made text (invalid UTF-8 becomes U+FFFD); empty stays empty.
std::optional<std::string> tag_text(const Markup& tag, std::string_view name, std::vector<uint8_t>& scratch);
// An attribute that holds user text (a column name, a prompt): as above, with the raw TAB, CR
// and LF an XML processor reads as spaces read so (decode::decode_attr).
std::optional<std::string> tag_attr_text(const Markup& tag, std::string_view name);

// Decimal integer of type T: one optional '+' ('-' too for a signed T), then ASCII digits only.
template <class T>
std::optional<T> tag_int(const Markup& tag, std::string_view name) {
    const auto raw = tag_attr(tag, name);
    if (!raw) return std::nullopt;
    return text::parse_int<T>(as_text(*raw), text::Plus::Accept);
}

// Decimal floating point, as structural::attr_f64 reads it.
std::optional<double> tag_f64(const Markup& tag, std::string_view name);

// Absent, true ("1" or "true" in any ASCII case) or false (any other present value).
std::optional<bool> tag_flag(const Markup& tag, std::string_view name);

// The office relationship id (r:id under whatever prefix the tag or the part binds to it); when
// no prefix bound to that namespace carries one, the conventional `r:id` as written (fragments
// and hand-written parts leave the declaration out).
std::optional<Bytes> tag_rel_id(const Markup& tag, const Prefixes& prefixes);

// ---- elements ----

// The next start tag at or after `from` for which `is(const Markup&)` holds; comments, processing
// instructions, CDATA sections and end tags are stepped over.
template <class Is>
std::optional<Markup> find_tag_if(Bytes region, size_t from, Is&& is) {
    for (auto m = next_markup(region, from); m; m = next_markup(region, m->end)) {
        if (m->is_tag() && is(*m)) return m;
        if (m->end <= m->begin) return std::nullopt;  // cannot happen; guards the walk
    }
    return std::nullopt;
}

// Calls `visit(const Markup&)` for every element `local` of the main namespace in `region`, in
// document order; `next(tag)` says where the search goes on after it. A start tag that never
// closes is the last one visited.
template <class Next, class Visit>
void for_each_main_from(Bytes region, const Prefixes& prefixes, std::string_view local, Next&& next, Visit&& visit) {
    size_t pos = 0;
    while (pos < region.size()) {
        const auto tag = find_element(region, pos, prefixes, Ns::Main, local);
        if (!tag) return;
        visit(*tag);
        if (!tag->closed) return;
        const size_t after = next(*tag);
        if (after <= pos) return;
        pos = after;
    }
}

// The search goes on after each start tag, so nested elements of the same name are visited too.
template <class Visit>
void for_each_main(Bytes region, const Prefixes& prefixes, std::string_view local, Visit&& visit) {
    for_each_main_from(region, prefixes, local, [](const Markup& tag) { return tag.end; }, visit);
}

// The search goes on after each element's end (its end tag, or the region's end when it has
// none): an element's content is never searched for further ones, so an element left open
// swallows what follows it instead of nesting it.
template <class Visit>
void for_each_main_element(Bytes region, const Prefixes& prefixes, std::string_view local, Visit&& visit);

// The first element `local` of the main namespace in `region`.
inline std::optional<Markup> first_main(Bytes region, const Prefixes& prefixes, std::string_view local) {
    return find_element(region, 0, prefixes, Ns::Main, local);
}

// The content of `tag` (a start tag found in `region`) and where the element ends: just past its
// end tag, or the region's end when the end tag is missing; the start tag's end when
// self-closing.
struct Body {
    Bytes bytes;
    size_t end = 0;
    bool closed = false;  // self-closing, or its end tag was found
};
Body body_of(Bytes region, const Markup& tag);

// The text of an element's content: entities decoded, CDATA literal, comments and processing
// instructions dropped, child elements' text included.
std::string content_text(Bytes content, std::vector<uint8_t>& scratch);
// The same for user text: line ends normalised, `_xHHHH_` escapes decoded (append_user_text).
std::string user_content_text(Bytes content);

// The text of the first element `local` of the main namespace in `region`: the empty text when
// self-closing; absent when there is none, its start tag never closes or its end tag is missing.
std::optional<std::string> main_child_text(Bytes region, const Prefixes& prefixes, std::string_view local,
                                           std::vector<uint8_t>& scratch);
// The same for an element holding user text (a header or footer).
std::optional<std::string> main_child_user_text(Bytes region, const Prefixes& prefixes, std::string_view local);

// The vocabulary of a side part read on its own (a table, threaded comments, persons), whose
// relationship already says what it is: an element belongs to it when it is written with the
// root element's prefix (none when the root has none), or with a prefix that neither the root
// nor the element itself declares (hand-written parts leave declarations out). An element under
// a prefix declared for any other namespace never belongs to it.
class Vocabulary {
public:
    explicit Vocabulary(Bytes part);
    bool is(const Markup& tag, std::string_view local) const;
    // The next element `local` of the vocabulary in `region` at or after `from`.
    std::optional<Markup> find(Bytes region, size_t from, std::string_view local) const {
        return find_tag_if(region, from, [&](const Markup& m) { return is(m, local); });
    }

private:
    Bytes root_prefix_;
    Bytes root_attrs_;
};

}  // namespace tavro::turbo::structural

namespace tavro::turbo::structural {

template <class Visit>
void for_each_main_element(Bytes region, const Prefixes& prefixes, std::string_view local, Visit&& visit) {
    for_each_main_from(region, prefixes, local, [&](const Markup& tag) { return body_of(region, tag).end; }, visit);
}

// Whether a start tag carries at least one attribute. Elements that only mean something through
// their attributes (a column, a colour, a filter value) are skipped when they have none.
inline bool has_attrs(const Markup& tag) {
    bool any = false;
    for_each_attr(tag.attrs, [&](Bytes, Bytes) { return !(any = true); });
    return any;
}

}  // namespace tavro::turbo::structural
