#pragma once
// Element-level byte rewriting shared by the structural edits and the fixups: where one element
// of the main namespace starts and ends, a per-element outcome (kept, dropped, replaced), walks
// that apply one to every element of a name or every child of a container, and an attribute
// value set in place.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::mutate {

// One element found in a region: its start tag, its content and where it ends.
struct Elem {
    structural::Markup tag;
    size_t content_begin = 0;
    size_t content_end = 0;
    size_t end = 0;  // just past its end tag (past the start tag when self-closing)
    bool empty() const { return tag.kind == structural::MarkupKind::Empty; }
    Bytes start_tag(Bytes region) const { return region.subspan(tag.begin, tag.end - tag.begin); }
    Bytes bytes(Bytes region) const { return region.subspan(tag.begin, end - tag.begin); }
    Bytes content(Bytes region) const { return region.subspan(content_begin, content_end - content_begin); }
};

// The next element `local` of the main namespace at or after `pos`; absent when there is none.
// `damaged` is set when its start tag is not closed or its end tag is missing.
std::optional<Elem> next_elem(Bytes region, size_t pos, const structural::Prefixes& px, std::string_view local,
                              bool& damaged);
inline std::optional<Elem> next_elem(Bytes region, size_t pos, const structural::Prefixes& px, std::string_view local) {
    bool damaged = false;
    return next_elem(region, pos, px, local, damaged);
}

// The outcome of a range, an element or a list: unchanged, dropped, or the new text.
struct Change {
    enum class Kind : uint8_t { Unchanged, Dropped, New };
    Kind kind = Kind::Unchanged;
    std::string text;

    static Change unchanged() { return {}; }
    static Change dropped() { return {Kind::Dropped, {}}; }
    static Change fresh(std::string t) { return {Kind::New, std::move(t)}; }
};

// The element's bytes with the value of attribute `name` of its start tag replaced (or added
// after the element name when absent).
std::string with_attr(Bytes element, std::string_view name, std::string_view value);

// Every element `local` of the main namespace in `region`, in document order, passed to `op`
// (the element's bytes from '<' through its end); an element's content is not searched for
// further ones, and a damaged element ends the walk. Absent when nothing changed.
using ElementOp = std::function<Change(Bytes element)>;
std::optional<std::string> rewrite_elements(Bytes region, const structural::Prefixes& px, std::string_view local,
                                            const ElementOp& op);

// The same for elements `local` of any namespace (parts outside the main vocabulary: drawings,
// VML, charts, threaded comments, extension lists).
std::optional<std::string> rewrite_elements_local(Bytes region, std::string_view local, const ElementOp& op);

// The same for the children `child` of every container `container`: a container whose
// children all went is removed; its `count` (and whatever `retag` sets, given the start tag
// and the kept children) follows the children it keeps.
using RetagOp = std::function<void(std::string& start_tag, const std::vector<std::string>& kept)>;
std::optional<std::string> rewrite_container(Bytes region, const structural::Prefixes& px, std::string_view container,
                                             std::string_view child, const ElementOp& op, const RetagOp& retag = {});

// An extension list after some of its validations, conditional formats or sparkline groups
// went: each container's `count` follows the entries it holds, and an extension whose container
// lost every entry goes. Absent when nothing changed.
std::optional<std::string> tidy_extensions(Bytes ext_list);

}  // namespace tavro::turbo::mutate
