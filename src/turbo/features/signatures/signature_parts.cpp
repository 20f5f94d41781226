#include "turbo/features/signatures/signature_parts.hpp"

#include <utility>

#include "text/ascii.hpp"
#include "turbo/structural/xml_syntax.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::features::signatures {

namespace {

namespace sx = structural;

constexpr std::string_view SIG_FOLDER = "_xmlsignatures/";

std::string_view local_name(const sx::Markup& m) { return as_text(sx::split_qname(m.qname).local); }

std::string_view attr(const sx::Markup& m, std::string_view name) {
    auto v = sx::attr_raw(m.attrs, name);
    return v ? as_text(*v) : std::string_view{};
}

// The text with the byte ranges cut out (ranges ascending, not overlapping).
std::string cut(Bytes text, const std::vector<std::pair<size_t, size_t>>& spans) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (const auto& [b, e] : spans) {
        out.append(as_text(text.subspan(pos, b - pos)));
        pos = e;
    }
    out.append(as_text(text.subspan(pos)));
    return out;
}

}  // namespace

bool is_signature_part_name(std::string_view name) { return zipmin::part_has_prefix(name, SIG_FOLDER); }

error::Result<std::vector<std::string>> signature_part_names(Bytes package) {
    TAVRO_ASSIGN_OR_RETURN(zipmin::EntryListing listing, zipmin::list_parts(package));
    std::vector<std::string> names;
    for (auto& e : listing.entries)
        if (is_signature_part_name(e.name)) names.push_back(std::move(e.name));
    return names;
}

error::Result<std::string> strip_signature_content_types(Bytes xml) {
    std::vector<std::pair<size_t, size_t>> spans;
    for (auto m = sx::next_markup(xml, 0); m; m = sx::next_markup(xml, m->end)) {
        if (!m->is_tag()) continue;
        const std::string_view name = local_name(*m);
        if (name != "Override" && name != "Default") continue;
        if (!m->closed)
            return std::unexpected(error::TurboError::Format("unterminated declaration tag in [Content_Types].xml"));
        if (m->kind != sx::MarkupKind::Empty)
            return std::unexpected(error::TurboError::Format("unterminated declaration element in [Content_Types].xml"));
        const bool drop = name == "Override" ? zipmin::part_has_prefix(attr(*m, "PartName"), "/_xmlsignatures/")
                                             : text::iequals_ascii(attr(*m, "Extension"), "sigs");
        if (drop) spans.emplace_back(m->begin, m->end);
    }
    return cut(xml, spans);
}

error::Result<std::string> strip_signature_relationships(Bytes xml) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t pos = 0;
    while (auto m = sx::next_markup(xml, pos)) {
        pos = m->end;
        if (!m->is_tag() || local_name(*m) != "Relationship") continue;
        if (!m->closed) return std::unexpected(error::TurboError::Format("unterminated <Relationship> tag in .rels"));
        if (m->kind == sx::MarkupKind::Start) {
            // A Relationship's content is never searched for further ones.
            const sx::Content content = sx::element_content(xml, *m);
            if (!content.closed)
                return std::unexpected(error::TurboError::Format("unterminated <Relationship> element in .rels"));
            pos = content.end;
        }
        std::string_view target = attr(*m, "Target");
        if (target.starts_with('/')) target.remove_prefix(1);
        if (attr(*m, "Type").ends_with("/digital-signature/origin") || zipmin::part_has_prefix(target, SIG_FOLDER))
            spans.emplace_back(m->begin, pos);
    }
    return cut(xml, spans);
}

}  // namespace tavro::turbo::features::signatures
