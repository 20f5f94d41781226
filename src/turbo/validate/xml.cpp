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
            } else if (open_.empty() && piece_) {
                closes_.push_back(m.qname);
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

// Feeds the markup from `pos` on to `check` up to the first that begins at or after `limit`;
// returns where the text after the last piece fed begins, or absent when a piece of markup
// begins before `limit` and ends after it.
std::optional<size_t> feed_until(Checker& check, Bytes part, size_t pos, size_t limit) {
    structural::Markup quick;
    for (;;) {
        // Tags written the plain way are read in one pass; anything else by the tokenizer.
        const size_t lt = scan::next_lt(part.data(), pos, part.size());
        const auto m = lt < part.size() && scan::quick_markup(part.data(), lt, part.size(), quick)
                           ? std::optional<structural::Markup>(quick)
                           : structural::next_markup(part, pos);
        if (!m || m->begin >= limit) return pos;
        if (m->end > limit) return std::nullopt;
        check.feed(*m, part.subspan(pos, m->begin - pos));
        if (check.problem() || m->end <= m->begin) return pos;
        pos = m->end;
    }
}

Checker walk(Bytes part, bool must_hold) {
    Checker check;
    const size_t pos = *feed_until(check, part, 0, SIZE_MAX);
    check.end(part.subspan(std::min(pos, part.size())), must_hold, part.empty());
    return check;
}

// A large part cut before tags into pieces checked on the worker pool, then joined: each piece's
// unmatched close tags against what the pieces before left open, in order. Absent when a cut
// falls inside a piece of markup (a comment, a CDATA section, an attribute value holding '<'):
// the part is then checked as one.
std::optional<PartShape> shape_in_pieces(Bytes part) {
    constexpr size_t PIECE = size_t{1} << 20;
    const size_t threads = pool::thread_count();
    if (threads < 2 || part.size() < 4 * PIECE) return std::nullopt;
    const size_t pieces = std::min(part.size() / PIECE, threads * 2);
    std::vector<size_t> cuts{0};
    for (size_t i = 1; i < pieces; ++i) {
        size_t at = part.size() / pieces * i;
        while ((at = scan::next_lt(part.data(), at, part.size())) < part.size()) {
            const uint8_t next = at + 1 < part.size() ? part[at + 1] : 0;
            if (next == '/' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) break;
            ++at;
        }
        if (at >= part.size()) break;
        if (at > cuts.back()) cuts.push_back(at);
    }
    cuts.push_back(part.size());
    struct Piece {
        Checker check;
        std::optional<size_t> tail;
    };
    auto done = pool::parallel_map(cuts.size() - 1, [&](size_t i) {
        Piece p;
        p.check.keep_unmatched_closes();
        p.tail = feed_until(p.check, part, cuts[i], cuts[i + 1]);
        if (p.tail && !p.check.problem() && cuts[i + 1] < part.size())
            p.check.text(part.subspan(*p.tail, cuts[i + 1] - *p.tail));
        return p;
    });
    PartShape shape;
    std::vector<Bytes> open;
    for (size_t i = 0; i < done.size(); ++i) {
        const Piece& p = done[i];
        if (!p.tail) return std::nullopt;
        for (const Bytes close : p.check.unmatched_closes()) {
            if (open.empty()) {
                shape.problem = fmt::format("close tag </{}> with no open tag", name_text(close));
            } else if (as_text(open.back()) != as_text(close)) {
                shape.problem = fmt::format("mismatched close tag </{}> (expected </{}>)", name_text(close),
                                            name_text(open.back()));
            }
            if (shape.problem) return shape;
            open.pop_back();
        }
        shape.any_element = shape.any_element || p.check.any_element();
        if (p.check.problem()) {
            shape.problem = p.check.problem();
            return shape;
        }
        open.insert(open.end(), p.check.open().begin(), p.check.open().end());
        // The last piece's own check reads what follows its last piece of markup.
        if (i + 1 == done.size()) {
            const Bytes tail = part.subspan(std::min(*p.tail, part.size()));
            if (base::find_byte(tail, 0, '<') != NPOS) shape.problem = "empty tag name";
            else if (!open.empty()) shape.problem = fmt::format("unclosed element <{}>", name_text(open.back()));
        }
    }
    return shape;
}

}  // namespace

std::optional<std::string> first_problem(Bytes part, bool must_hold) { return walk(part, must_hold).problem(); }

PartShape shape_of(Bytes part) {
    if (auto pieces = shape_in_pieces(part)) return std::move(*pieces);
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
    if (name == pkg.workbook) return true;
    const std::string key = part_key(zip::mended_name(name));
    return key == "[content_types].xml" ||
           ((key.starts_with("xl/worksheets/") || key.starts_with("xl/chartsheets/")) && key.ends_with(".xml"));
}

void check_wellformedness(const Package& pkg, const std::set<std::string>& skip, ValidateReport& report) {
    std::vector<const PartsMap::value_type*> todo;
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
