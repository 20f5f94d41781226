// Well-formedness, as far as the validator needs it: every piece of markup closed, element
// names balanced (qualified names, as XML compares them), no stray '<' in text, and the parts
// that must hold a document not empty. The first problem of each part is reported.
#include <fmt/format.h>

#include <vector>

#include "text/utf.hpp"
#include "turbo/structural/xml_syntax.hpp"
#include "turbo/validate/validate.hpp"

namespace tavro::turbo::validate::xml {

namespace {

using structural::MarkupKind;

std::string name_text(Bytes b) { return text::utf8_lossy(as_text(b)); }

// Parts whose absence of a root element makes the package unreadable.
bool must_hold_document(const Package& pkg, std::string_view name) {
    if (name == pkg.workbook || name == "[Content_Types].xml") return true;
    return (name.starts_with("xl/worksheets/") || name.starts_with("xl/chartsheets/")) && name.ends_with(".xml");
}

// The first problem of one part, or absent.
std::optional<std::string> first_problem(Bytes part, bool must_hold) {
    if (part.empty()) return must_hold ? std::optional<std::string>("empty part") : std::nullopt;
    std::vector<Bytes> open;
    bool any_element = false;
    size_t pos = 0;
    while (pos < part.size()) {
        const size_t lt = base::find_byte(part, pos, '<');
        if (lt == NPOS) break;
        const auto m = structural::next_markup(part, lt);
        // A '<' that begins no markup (followed by white space, a digit, nothing) is raw text.
        if (!m || m->begin != lt) return "empty tag name";
        if (!m->closed) {
            switch (m->kind) {
                case MarkupKind::Comment: return "unterminated comment";
                case MarkupKind::CData: return "unterminated CDATA section";
                case MarkupKind::Pi: return "unterminated processing instruction";
                case MarkupKind::Doctype: return "unterminated declaration";
                case MarkupKind::End: return fmt::format("unterminated close tag </{}>", name_text(m->qname));
                default: return fmt::format("unterminated start tag <{}>", name_text(m->qname));
            }
        }
        switch (m->kind) {
            case MarkupKind::Start:
                if (m->qname.empty()) return "empty tag name";
                open.push_back(m->qname);
                any_element = true;
                break;
            case MarkupKind::Empty:
                if (m->qname.empty()) return "empty tag name";
                any_element = true;
                break;
            case MarkupKind::End: {
                if (m->qname.empty()) return "empty end tag name";
                if (open.empty()) return fmt::format("close tag </{}> with no open tag", name_text(m->qname));
                const Bytes top = open.back();
                open.pop_back();
                if (as_text(top) != as_text(m->qname))
                    return fmt::format("mismatched close tag </{}> (expected </{}>)", name_text(m->qname),
                                       name_text(top));
                break;
            }
            default: break;
        }
        if (m->end <= pos) break;  // cannot happen; guards the walk
        pos = m->end;
    }
    if (!open.empty()) return fmt::format("unclosed element <{}>", name_text(open.back()));
    if (must_hold && !any_element) return "no root element";
    return std::nullopt;
}

}  // namespace

void check_wellformedness(const Package& pkg, ValidateReport& report) {
    for (const auto& [name, bytes] : pkg.parts) {
        if (auto problem = first_problem(bytes, must_hold_document(pkg, name)))
            report.add(FindingCode::XmlNotWellformed, Severity::Error, name, std::nullopt,
                       "XML is not well-formed: " + *problem);
    }
}

}  // namespace tavro::turbo::validate::xml
