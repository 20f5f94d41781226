// Well-formedness, as far as the validator needs it: every piece of markup closed, element
// names balanced (qualified names, as XML compares them), no stray '<' in text, and the parts
// that must hold a document not empty. The first problem of each part is reported.
#include <fmt/format.h>

#include <vector>

#include "pool/pool.hpp"
#include "text/utf.hpp"
#include "turbo/scan/tag_scan.hpp"
#include "turbo/structural/xml_syntax.hpp"
#include "turbo/validate/validate.hpp"

namespace tavro::turbo::validate::xml {

namespace {

using structural::MarkupKind;

std::string name_text(Bytes b) { return text::utf8_lossy(as_text(b)); }

}  // namespace

void Checker::text(Bytes gap) {
    // A '<' that begins no markup (followed by white space, a digit, nothing) is raw text.
    if (!problem_ && base::find_byte(gap, 0, '<') != NPOS) problem_ = "empty tag name";
}

void Checker::feed(const structural::Markup& m, Bytes gap) {
    text(gap);
    if (problem_) return;
    if (!m.closed) {
        switch (m.kind) {
            case MarkupKind::Comment: problem_ = "unterminated comment"; return;
            case MarkupKind::CData: problem_ = "unterminated CDATA section"; return;
            case MarkupKind::Pi: problem_ = "unterminated processing instruction"; return;
            case MarkupKind::Doctype: problem_ = "unterminated declaration"; return;
            case MarkupKind::End: problem_ = fmt::format("unterminated close tag </{}>", name_text(m.qname)); return;
            default: problem_ = fmt::format("unterminated start tag <{}>", name_text(m.qname)); return;
        }
    }
    switch (m.kind) {
        case MarkupKind::Start:
            if (m.qname.empty()) problem_ = "empty tag name";
            open_.push_back(m.qname);
            any_element_ = true;
            break;
        case MarkupKind::Empty:
            if (m.qname.empty()) problem_ = "empty tag name";
            any_element_ = true;
            break;
        case MarkupKind::End: {
            if (m.qname.empty()) {
                problem_ = "empty end tag name";
            } else if (open_.empty()) {
                problem_ = fmt::format("close tag </{}> with no open tag", name_text(m.qname));
            } else {
                const Bytes top = open_.back();
                open_.pop_back();
                if (as_text(top) != as_text(m.qname))
                    problem_ = fmt::format("mismatched close tag </{}> (expected </{}>)", name_text(m.qname),
                                           name_text(top));
            }
            break;
        }
        default: break;
    }
}

void Checker::end(Bytes tail, bool must_hold, bool empty) {
    if (problem_) return;
    if (empty) {
        if (must_hold) problem_ = "empty part";
        return;
    }
    if (base::find_byte(tail, 0, '<') != NPOS) problem_ = "empty tag name";
    else if (!open_.empty()) problem_ = fmt::format("unclosed element <{}>", name_text(open_.back()));
    else if (must_hold && !any_element_) problem_ = "no root element";
}

namespace {

Checker walk(Bytes part, bool must_hold) {
    Checker check;
    size_t pos = 0;
    structural::Markup quick;
    for (;;) {
        // Tags written the plain way are read in one pass; anything else by the tokenizer.
        const size_t lt = scan::next_lt(part.data(), pos, part.size());
        const auto m = lt < part.size() && scan::quick_markup(part.data(), lt, part.size(), quick)
                           ? std::optional<structural::Markup>(quick)
                           : structural::next_markup(part, pos);
        if (!m) break;
        check.feed(*m, part.subspan(pos, m->begin - pos));
        if (check.problem() || m->end <= m->begin) break;
        pos = m->end;
    }
    check.end(part.subspan(std::min(pos, part.size())), must_hold, part.empty());
    return check;
}

}  // namespace

std::optional<std::string> first_problem(Bytes part, bool must_hold) { return walk(part, must_hold).problem(); }

PartShape shape_of(Bytes part) {
    const Checker check = walk(part, false);
    return {check.problem(), check.any_element(), part.empty()};
}

std::optional<std::string> problem_of(const PartShape& shape, bool must_hold) {
    // Requiring a root element only adds the problems of a part that has none.
    if (shape.problem || !must_hold) return shape.problem;
    if (shape.empty) return "empty part";
    if (!shape.any_element) return "no root element";
    return std::nullopt;
}

bool must_hold_document(const Package& pkg, std::string_view name) {
    if (name == pkg.workbook || name == "[Content_Types].xml") return true;
    return (name.starts_with("xl/worksheets/") || name.starts_with("xl/chartsheets/")) && name.ends_with(".xml");
}

void check_wellformedness(const Package& pkg, const std::set<std::string>& skip, ValidateReport& report) {
    std::vector<const std::pair<const std::string, std::vector<uint8_t>>*> todo;
    for (const auto& entry : pkg.parts)
        if (!skip.contains(entry.first)) todo.push_back(&entry);
    // Parts are independent: checked on the worker pool, reported in name order.
    const auto problems = pool::parallel_map(todo.size(), [&](size_t i) {
        const bool must_hold = must_hold_document(pkg, todo[i]->first);
        if (const auto it = pkg.shapes.find(todo[i]->first); it != pkg.shapes.end())
            return problem_of(it->second, must_hold);
        return first_problem(todo[i]->second, must_hold);
    });
    for (size_t i = 0; i < todo.size(); ++i)
        if (problems[i])
            report.add(FindingCode::XmlNotWellformed, Severity::Error, todo[i]->first, std::nullopt,
                       "XML is not well-formed: " + *problems[i]);
}

}  // namespace tavro::turbo::validate::xml
