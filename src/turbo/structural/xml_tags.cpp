#include "turbo/structural/xml_tags.hpp"

#include <cstring>

#include "text/ascii.hpp"
#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"

namespace tavro::turbo::structural {

std::optional<std::string> tag_text(const Markup& tag, std::string_view name, std::vector<uint8_t>& scratch) {
    const auto raw = tag_attr(tag, name);
    if (!raw) return std::nullopt;
    return decode::to_text(*raw, scratch);
}

std::optional<double> tag_f64(const Markup& tag, std::string_view name) {
    const auto raw = tag_attr(tag, name);
    if (!raw) return std::nullopt;
    const std::string_view s = as_text(*raw);
    if (!text::is_utf8(s)) return std::nullopt;
    return text::parse_f64(s, text::Plus::Accept);
}

std::optional<bool> tag_flag(const Markup& tag, std::string_view name) {
    const auto raw = tag_attr(tag, name);
    if (!raw) return std::nullopt;
    const std::string_view s = as_text(*raw);
    return s == "1" || text::iequals_ascii(s, "true");
}

Body body_of(Bytes region, const Markup& tag) {
    if (tag.kind == MarkupKind::Empty) return {Bytes{}, tag.end, true};
    const Content c = element_content(region, tag);
    return {c.bytes, c.closed ? c.end : region.size(), c.closed};
}

std::string content_text(Bytes content, std::vector<uint8_t>& scratch) {
    std::string out;
    append_text(content, out, scratch);
    return out;
}

std::optional<std::string> main_child_text(Bytes region, const Prefixes& prefixes, std::string_view local,
                                           std::vector<uint8_t>& scratch) {
    const auto tag = first_main(region, prefixes, local);
    if (!tag || !tag->closed) return std::nullopt;
    const Body b = body_of(region, *tag);
    if (!b.closed) return std::nullopt;
    return content_text(b.bytes, scratch);
}

Bytes root_prefix(Bytes part) {
    const auto root = root_element(part);
    if (!root) return {};
    const Bytes q = root->qname;
    const void* colon = q.empty() ? nullptr : std::memchr(q.data(), ':', q.size());
    if (colon == nullptr) return {};
    return q.first(static_cast<size_t>(static_cast<const uint8_t*>(colon) - q.data()));
}

bool is_prefixed_name(Bytes qname, Bytes prefix, std::string_view local) {
    const size_t want = prefix.empty() ? local.size() : prefix.size() + 1 + local.size();
    if (qname.size() != want) return false;
    if (prefix.empty()) return std::memcmp(qname.data(), local.data(), local.size()) == 0;
    return std::memcmp(qname.data(), prefix.data(), prefix.size()) == 0 && qname[prefix.size()] == ':' &&
           std::memcmp(qname.data() + prefix.size() + 1, local.data(), local.size()) == 0;
}

}  // namespace tavro::turbo::structural
