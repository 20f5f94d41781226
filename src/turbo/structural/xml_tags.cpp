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

std::optional<std::string> tag_attr_text(const Markup& tag, std::string_view name) {
    const auto raw = tag_attr(tag, name);
    if (!raw) return std::nullopt;
    std::string scratch;
    return decode::to_attr_text(*raw, scratch);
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

std::optional<Bytes> tag_rel_id(const Markup& tag, const Prefixes& prefixes) {
    if (auto id = attr_raw_ns(tag.attrs, prefixes, Ns::OfficeRels, "id")) return id;
    return attr_raw(tag.attrs, "r:id");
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

std::string user_content_text(Bytes content) {
    std::string out;
    std::vector<uint8_t> scratch;
    append_user_text(content, out, scratch);
    return out;
}

std::optional<std::string> main_child_user_text(Bytes region, const Prefixes& prefixes, std::string_view local) {
    const auto tag = first_main(region, prefixes, local);
    if (!tag || !tag->closed) return std::nullopt;
    const Body b = body_of(region, *tag);
    if (!b.closed) return std::nullopt;
    return user_content_text(b.bytes);
}

Vocabulary::Vocabulary(Bytes part) {
    if (const auto root = root_element(part)) {
        root_prefix_ = split_qname(root->qname).prefix;
        root_attrs_ = root->attrs;
    }
}

bool Vocabulary::is(const Markup& tag, std::string_view local) const {
    const auto [prefix, name] = split_qname(tag.qname);
    if (as_text(name) != local) return false;
    if (prefix.size() == root_prefix_.size() &&
        (prefix.empty() || std::memcmp(prefix.data(), root_prefix_.data(), prefix.size()) == 0))
        return true;
    return !prefix.empty() && !declares_prefix(root_attrs_, prefix) && !declares_prefix(tag.attrs, prefix);
}

}  // namespace tavro::turbo::structural
