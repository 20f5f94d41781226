#include "turbo/features/signatures/signature_info.hpp"

#include <string_view>
#include <utility>

#include "text/ascii.hpp"
#include "turbo/features/signatures/signature_parts.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/structural/xml_syntax.hpp"
#include "turbo/structural/xml_tags.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::features::signatures {

namespace {

// The text of the element `local` (any prefix) that starts at or after `from`, trimmed; absent
// when there is none, its end tag is missing or it holds only white space.
std::optional<std::string> element_text(Bytes part, size_t from, std::string_view local, std::vector<uint8_t>& scratch) {
    const auto tag = structural::next_tag(part, from, local);
    if (!tag || !tag->closed) return std::nullopt;
    const auto body = structural::body_of(part, *tag);
    if (!body.closed) return std::nullopt;
    const std::string text = structural::content_text(body.bytes, scratch);
    const std::string_view trimmed = structural::trim_ws(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

error::Result<bool> is_signed(Bytes pkg) {
    TAVRO_ASSIGN_OR_RETURN(const auto listing, zipmin::list_parts(pkg));
    for (const auto& e : listing.entries)
        if (is_signature_part_name(e.name)) return true;
    return false;
}

SignatureInfo read_signature_part(std::string part_name, Bytes part) {
    std::vector<uint8_t> scratch;
    SignatureInfo info{std::move(part_name), std::nullopt, std::nullopt};
    // The signing time is a signature property: <mdssi:SignatureTime><mdssi:Format/>
    // <mdssi:Value>…</mdssi:Value></mdssi:SignatureTime>.
    if (const auto time = structural::next_tag(part, 0, "SignatureTime"))
        info.signed_at = element_text(part, time->end, "Value", scratch);
    info.signer_hint = element_text(part, 0, "X509SubjectName", scratch);
    return info;
}

error::Result<std::vector<SignatureInfo>> detect_signatures(Bytes pkg) {
    TAVRO_ASSIGN_OR_RETURN(auto listing, zipmin::list_parts(pkg));
    std::vector<SignatureInfo> out;
    for (auto& e : listing.entries) {
        const std::string_view name = e.name;
        // The origin part, the relationships beside the signatures and folder entries are no
        // signatures.
        if (!is_signature_part_name(name) || zipmin::part_has_suffix(name, ".sigs") || name.ends_with("/") ||
            zipmin::part_has_suffix(name, ".rels") || text::ascii_lowered(name).find("/_rels/") != std::string::npos)
            continue;
        auto bytes = zipmin::inflate_entry(pkg, e);
        if (!bytes) continue;  // a damaged signature part is left out, the others still count
        structural::normalize_xml_encoding(*bytes);
        out.push_back(read_signature_part(std::move(e.name), *bytes));
    }
    return out;
}

}  // namespace tavro::turbo::features::signatures
