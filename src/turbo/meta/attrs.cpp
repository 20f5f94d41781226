#include "turbo/meta/attrs.hpp"

#include <cstring>
#include <vector>

#include "turbo/decode/decode.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::meta {

namespace {

using structural::find_attr;

// The text of an element found in `part`: empty for a self-closing one, else its character
// data (entities decoded, CDATA literally, comments dropped), valid UTF-8.
std::string element_text(Bytes part, const structural::Markup& tag) {
    std::string out;
    if (tag.kind == structural::MarkupKind::Empty) return out;
    std::vector<uint8_t> scratch;
    structural::append_text(structural::element_content(part, tag).bytes, out, scratch);
    return out;
}

std::string decoded_text(Bytes raw) {
    std::vector<uint8_t> scratch;
    return decode::to_text(raw, scratch);
}

}  // namespace

std::optional<std::string> attr_owned(Bytes tag, std::string_view name) {
    std::vector<uint8_t> scratch;
    return structural::attr_text(tag, name, scratch);
}

std::optional<std::string> attr_owned(const structural::Markup& tag, std::string_view name) {
    std::vector<uint8_t> scratch;
    return structural::tag_text(tag, name, scratch);
}

std::optional<std::string> text_child(Bytes region, std::string_view name) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    const size_t at = find_bytes(region, 0, open);
    if (at == NPOS) return std::nullopt;
    const size_t after = at + open.size();
    if (after < region.size()) {
        const uint8_t b = region[after];
        if (b != ' ' && b != '/' && b != '>') return std::nullopt;
    }
    const size_t gt = find_byte(region, at, '>');
    if (gt == NPOS) return std::nullopt;
    if (region[gt - 1] == '/') return std::string();
    const size_t end = find_bytes(region, gt + 1, close);
    if (end == NPOS) return std::nullopt;
    return decoded_text(region.subspan(gt + 1, end - gt - 1));
}

std::optional<std::string> local_elem_text(Bytes part, std::string_view local) {
    // Document-property parts come from many writers, each with its own prefixes (cp:, dc:,
    // dcterms:, or a default namespace), so the element is taken by its local name. Markup is
    // stepped through as XML: comments and processing instructions are never elements, and
    // white space may follow the name.
    std::optional<structural::Markup> prefixed;
    for (size_t pos = 0;;) {
        const auto m = structural::next_markup(part, pos);
        if (!m) break;
        pos = m->end > pos ? m->end : pos + 1;
        if (!m->is_tag() || !m->closed) continue;
        const std::string_view qname = as_text(m->qname);
        const size_t colon = qname.find(':');
        const std::string_view name = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        if (name != local) continue;
        if (m->kind == structural::MarkupKind::Start && !structural::element_content(part, *m).closed) continue;
        if (colon == std::string_view::npos) return element_text(part, *m);
        if (!prefixed) prefixed = *m;
    }
    if (prefixed) return element_text(part, *prefixed);
    return std::nullopt;
}

}  // namespace tavro::turbo::meta
