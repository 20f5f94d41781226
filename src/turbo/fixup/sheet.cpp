#include <algorithm>

#include "text/ascii.hpp"
#include "text/number.hpp"
#include "turbo/decode/decode.hpp"
#include "turbo/fixup/fixup.hpp"
#include "turbo/fixup/walk.hpp"
#include "turbo/formula/formula.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::fixup {

namespace {

using structural::Prefixes;
using K = Change::Kind;

std::string_view value_of(Bytes element, const mutate::ByteSpan& s) {
    return as_text(element).substr(s.start, s.end - s.start);
}

// A start-tag attribute holding a range list, shifted under `rule`; the element's bytes with
// the new value, or unchanged / dropped.
Change shift_list_attr(Bytes element, std::string_view attr, const Shift& shift, BandRule rule, bool allow_drop) {
    const auto s = mutate::attr_value_span(element, attr);
    if (!s) return Change::unchanged();
    Change c = shift_multi_ref(value_of(element, *s), shift, rule, allow_drop);
    if (c.kind != K::New) return c;
    if (c.text.empty()) return Change::dropped();
    return Change::fresh(with_attr(element, attr, c.text));
}

// The top-left corner of the first range of a list, or absent.
std::optional<std::pair<uint32_t, uint32_t>> first_corner(std::string_view list) {
    const size_t b = list.find_first_not_of(' ');
    if (b == std::string_view::npos) return std::nullopt;
    const size_t e = std::min(list.find(' ', b), list.size());
    const auto r = refshift::parse_range(list.substr(b, e - b));
    if (!r) return std::nullopt;
    return std::pair{std::min(r->r1, r->r2), std::min(r->c1, r->c2)};
}

// Where a row (column) of the edited sheet stood before the edit.
uint32_t old_pos(uint32_t p, const Shift& shift) {
    if (p < shift.at) return p;
    return static_cast<uint32_t>(int64_t{p} - shift.delta);
}

}  // namespace

std::optional<std::string> FormulaShifter::shift(Bytes raw, Anchor a) {
    std::string text;
    structural::append_text(raw, text, scratch_);
    std::string moved = a.dr || a.dc ? formula::translate_body(text, a.dr, a.dc) : text;
    auto s = refshift::shift_refs(moved, shift_, scope_);
    if (!s && moved == text) return std::nullopt;
    std::string out;
    write::xml::write_escaped_plain(out, s ? *s : moved);
    return out;
}

Change FormulaShifter::shift_attr(Bytes element, std::string_view name) {
    const auto s = mutate::attr_value_span(element, name);
    if (!s) return Change::unchanged();
    // An attribute value as XML reads it: raw white space characters are spaces there.
    std::string attr_scratch;
    const std::string text = decode::to_attr_text(element.subspan(s->start, s->end - s->start), attr_scratch);
    const auto moved = refshift::shift_refs(text, shift_, scope_);
    if (!moved) return Change::unchanged();
    std::string v;
    write::xml::write_escaped(v, *moved, true);
    return Change::fresh(with_attr(element, name, v));
}

Change replace_content(Bytes el, const std::function<std::optional<std::string>(Bytes)>& with) {
    const auto m = structural::next_markup(el, 0);
    if (!m || m->kind != structural::MarkupKind::Start || !m->closed) return Change::unchanged();
    const auto content = structural::element_content(el, *m);
    if (!content.closed) return Change::unchanged();
    const size_t close = m->end + content.bytes.size();
    auto s = with(el.subspan(m->end, close - m->end));
    if (!s) return Change::unchanged();
    return Change::fresh(std::string(as_text(el.subspan(0, m->end))) + *s + std::string(as_text(el.subspan(close))));
}

std::optional<std::string> FormulaShifter::shift_all(Bytes element, const Prefixes* px, std::string_view local, Anchor a) {
    auto op = [&](Bytes f) { return replace_content(f, [&](Bytes raw) { return shift(raw, a); }); };
    return px ? rewrite_elements(element, *px, local, op) : mutate::rewrite_elements_local(element, local, op);
}

namespace {

// Relative formulas of validations and conditional formats read relative to the top-left cell
// of their range. When the edit moves that cell differently from the cell the formula is then
// evaluated for (the range lost its first rows), the formula is first moved to the cell that
// becomes the new top-left, then shifted like any formula.
Anchor anchor_of(std::string_view old_list, std::string_view new_list, const Shift& shift) {
    const auto t = first_corner(old_list);
    const auto n = first_corner(new_list);
    if (!t || !n) return {};
    const uint32_t orow = shift.is_col ? n->first : old_pos(n->first, shift);
    const uint32_t ocol = shift.is_col ? old_pos(n->second, shift) : n->second;
    return {static_cast<int32_t>(int64_t{orow} - t->first), static_cast<int32_t>(int64_t{ocol} - t->second)};
}

// A validation or conditional format: its range list clamped (an edit keeps what survives of
// it), its formulas re-anchored and shifted. The whole element goes when its range does.
Change ranged_rule(Bytes el, const Prefixes& px, const Shift& shift, bool edited, FormulaShifter& fs,
                   std::initializer_list<std::string_view> formulas) {
    std::string cur(as_text(el));
    bool changed = false;
    Anchor a;
    if (edited) {
        Change c = shift_list_attr(el, "sqref", shift, BandRule::Clamp, true);
        if (c.kind == K::Dropped) return c;
        if (c.kind == K::New) {
            const auto olds = mutate::attr_value_span(el, "sqref");
            const auto news = mutate::attr_value_span(as_bytes(c.text), "sqref");
            a = anchor_of(value_of(el, *olds), value_of(as_bytes(c.text), *news), shift);
            cur = std::move(c.text);
            changed = true;
        }
    }
    for (const std::string_view name : formulas) {
        if (auto s = fs.shift_all(as_bytes(cur), &px, name, a)) {
            cur = std::move(*s);
            changed = true;
        }
    }
    return changed ? Change::fresh(std::move(cur)) : Change::unchanged();
}

}  // namespace

Change shift_auto_filter(Bytes el, const Prefixes& px, const Shift& shift, BandRule row_rule) {
    Change c = rewrite_range_attr(el, "ref", shift, shift.is_col ? BandRule::Clamp : row_rule);
    if (c.kind != K::New || !shift.is_col) return c;
    const auto olds = mutate::attr_value_span(el, "ref");
    const auto news = mutate::attr_value_span(as_bytes(c.text), "ref");
    const auto o = refshift::parse_range(value_of(el, *olds));
    const auto n = refshift::parse_range(value_of(as_bytes(c.text), *news));
    if (!o || !n) return c;
    const uint32_t ofirst = std::min(o->c1, o->c2), nfirst = std::min(n->c1, n->c2);
    const std::string after_ref = c.text;
    auto cols = rewrite_elements(as_bytes(after_ref), px, "filterColumn", [&](Bytes fc) -> Change {
        const auto id = structural::attr_int<uint32_t>(fc, "colId");
        if (!id) return Change::unchanged();
        const auto np = refshift::shift_pos(ofirst + *id, shift);
        if (!np || *np < nfirst) return Change::dropped();
        std::string v;
        write::xml::write_u32(v, *np - nfirst);
        if (v == std::to_string(*id)) return Change::unchanged();
        return Change::fresh(with_attr(fc, "colId", v));
    });
    if (cols) c.text = std::move(*cols);
    return c;
}

Change shift_sort_state(Bytes el, const Prefixes& px, const Shift& shift) {
    Change c = rewrite_range_attr(el, "ref", shift, BandRule::Clamp);
    if (c.kind == K::Dropped) return c;
    std::string cur = c.kind == K::New ? std::move(c.text) : std::string(as_text(el));
    auto conds = rewrite_elements(as_bytes(cur), px, "sortCondition", [&](Bytes sc) {
        return rewrite_range_attr(sc, "ref", shift, BandRule::Clamp);
    });
    if (conds) return Change::fresh(std::move(*conds));
    return c.kind == K::New || cur != as_text(el) ? Change::fresh(std::move(cur)) : Change::unchanged();
}

namespace {

// Manual page breaks: each `brk` names the row (column) it follows.
Change page_break(Bytes brk, const Shift& shift) {
    const auto s = mutate::attr_value_span(brk, "id");
    if (!s) return Change::unchanged();
    const auto v = text::parse_int<uint32_t>(structural::trim_ws(value_of(brk, *s)), text::Plus::Accept);
    if (!v || *v == 0) return Change::unchanged();
    const auto n = refshift::shift_pos(*v, shift);
    if (!n) return Change::dropped();
    if (*n == *v) return Change::unchanged();
    std::string t;
    write::xml::write_u32(t, *n);
    return Change::fresh(with_attr(brk, "id", t));
}

class SheetFixup {
public:
    SheetFixup(Bytes part, const Shift& shift, std::string_view sheet, bool edited)
        : part_(part), px_(Prefixes::from_root(part)), shift_(shift), edited_(edited), fs_(shift, sheet, edited) {}

    Rewrite run() {
        if (shift_.delta == 0) return Rewrite::unchanged();
        if (shift_.at == 0) return Rewrite::refused();
        const auto sd = structural::next_tag(part_, 0, px_, structural::Ns::Main, "sheetData");
        if (!sd || !sd->closed) return Rewrite::refused();
        size_t tail_b = sd->end;
        if (sd->kind == structural::MarkupKind::Start) {
            const auto c = structural::element_content(part_, *sd);
            if (!c.closed) return Rewrite::refused();
            tail_b = c.end;
        }
        const Bytes head = part_.subspan(0, sd->begin);
        const Bytes tail = part_.subspan(tail_b);
        std::string new_head(as_text(head)), new_tail(as_text(tail));
        bool changed = false;
        if (edited_) changed |= fix_head(new_head);
        changed |= fix_tail(new_tail);
        if (!changed) return Rewrite::unchanged();
        std::string out;
        out.reserve(part_.size() + 64);
        out.append(new_head).append(as_text(part_.subspan(sd->begin, tail_b - sd->begin))).append(new_tail);
        return Rewrite::fresh(std::move(out));
    }

private:
    // A link with a relationship goes to another document (a file, a web page): its `location`
    // is a place in that document, which no edit of this workbook moves.
    bool links_elsewhere(Bytes link) const {
        return structural::find_attr(link, px_, structural::Ns::OfficeRels, "id").has_value();
    }

    bool apply(std::string& text, std::optional<std::string> r) {
        if (!r) return false;
        text = std::move(*r);
        return true;
    }

    bool fix_head(std::string& h) {
        bool ch = false;
        auto top_left = [&](Bytes el) {
            Change c = shift_list_attr(el, "topLeftCell", shift_, BandRule::Collapse, false);
            return c;
        };
        ch |= apply(h, rewrite_elements(as_bytes(h), px_, "sheetView", top_left));
        ch |= apply(h, rewrite_elements(as_bytes(h), px_, "pane", top_left));
        ch |= apply(h, rewrite_elements(as_bytes(h), px_, "selection", [&](Bytes el) -> Change {
            std::string cur(as_text(el));
            bool any = false;
            for (const std::string_view a : {"activeCell", "sqref"}) {
                Change c = shift_list_attr(as_bytes(cur), a, shift_, BandRule::Collapse, false);
                if (c.kind == K::New) {
                    cur = std::move(c.text);
                    any = true;
                }
            }
            return any ? Change::fresh(std::move(cur)) : Change::unchanged();
        }));
        return ch;
    }

    bool fix_tail(std::string& t) {
        bool ch = false;
        auto dv = [&](Bytes el) { return ranged_rule(el, px_, shift_, edited_, fs_, {"formula1", "formula2"}); };
        auto cf = [&](Bytes el) { return ranged_rule(el, px_, shift_, edited_, fs_, {"formula"}); };
        if (edited_) {
            ch |= apply(t, rewrite_container(as_bytes(t), px_, "mergeCells", "mergeCell", [&](Bytes el) -> Change {
                Change c = rewrite_range_attr(el, "ref", shift_, BandRule::Clamp);
                if (c.kind != K::New) return c;
                const auto s = mutate::attr_value_span(as_bytes(c.text), "ref");
                const auto r = refshift::parse_range(value_of(as_bytes(c.text), *s));
                if (r && r->r1 == r->r2 && r->c1 == r->c2) return Change::dropped();  // shrunk to one cell
                return c;
            }));
            ch |= apply(t, rewrite_container(as_bytes(t), px_, "hyperlinks", "hyperlink", [&](Bytes el) {
                // A link over a range keeps the cells that survive, as merges and formats do.
                Change c = rewrite_range_attr(el, "ref", shift_, BandRule::Clamp);
                if (c.kind == K::Dropped || links_elsewhere(el)) return c;
                Change l = fs_.shift_attr(c.kind == K::New ? as_bytes(c.text) : el, "location");
                return l.kind == K::New ? l : c;
            }));
            // A filter whose header row is deleted stays over the rows that remain (the first of
            // them becomes its header), as spreadsheet applications keep it; it goes only with
            // all its rows.
            ch |= apply(t, rewrite_elements(as_bytes(t), px_, "autoFilter", [&](Bytes el) { return shift_auto_filter(el, px_, shift_, BandRule::Clamp); }));
            ch |= apply(t, rewrite_elements(as_bytes(t), px_, "sortState", [&](Bytes el) { return shift_sort_state(el, px_, shift_); }));
            const std::string_view breaks = shift_.is_col ? "colBreaks" : "rowBreaks";
            ch |= apply(t, rewrite_container(
                               as_bytes(t), px_, breaks, "brk", [&](Bytes el) { return page_break(el, shift_); },
                               [](std::string& tag, const std::vector<std::string>& kept) {
                                   const auto s = mutate::attr_value_span(as_bytes(tag), "manualBreakCount");
                                   if (!s) return;
                                   uint32_t n = 0;
                                   for (const auto& k : kept) n += find_bytes(as_bytes(k), 0, "man=\"1\"") != NPOS;
                                   tag = with_attr(as_bytes(tag), "manualBreakCount", std::to_string(n));
                               }));
        }
        if (!edited_) {
            // A link on another sheet to a place in the edited one.
            ch |= apply(t, rewrite_elements(as_bytes(t), px_, "hyperlink", [&](Bytes el) {
                return links_elsewhere(el) ? Change::unchanged() : fs_.shift_attr(el, "location");
            }));
        }
        ch |= apply(t, rewrite_container(as_bytes(t), px_, "dataValidations", "dataValidation", dv));
        ch |= apply(t, rewrite_elements(as_bytes(t), px_, "conditionalFormatting", cf));
        ch |= apply(t, rewrite_elements(as_bytes(t), px_, "extLst", [&](Bytes el) { return fix_ext(el); }));
        return ch;
    }

    // The extension list's validations, conditional formats and sparklines: their ranges are
    // `sqref` elements and their formulas `f` elements (of the extension namespaces).
    Change fix_ext(Bytes ext) {
        std::string cur(as_text(ext));
        bool ch = false;
        auto ranged = [&](Bytes el, BandRule rule, bool anchored) -> Change {
            std::string e(as_text(el));
            bool changed = false;
            Anchor a;
            if (edited_) {
                std::optional<std::string> old_list, new_list;
                bool gone = false;
                auto r = mutate::rewrite_elements_local(as_bytes(e), "sqref", [&](Bytes sq) {
                    return replace_content(sq, [&](Bytes raw) -> std::optional<std::string> {
                        Change c = shift_multi_ref(as_text(raw), shift_, rule, true);
                        if (c.kind != K::New) return std::nullopt;
                        gone = c.text.empty();
                        old_list = std::string(as_text(raw));
                        new_list = c.text;
                        return c.text;
                    });
                });
                if (gone) return Change::dropped();
                if (r) {
                    e = std::move(*r);
                    changed = true;
                    if (anchored) a = anchor_of(*old_list, *new_list, shift_);
                }
            }
            if (auto f = fs_.shift_all(as_bytes(e), nullptr, "f", a)) {
                e = std::move(*f);
                changed = true;
            }
            return changed ? Change::fresh(std::move(e)) : Change::unchanged();
        };
        for (const std::string_view name : {"dataValidation", "conditionalFormatting"}) {
            ch |= apply(cur, mutate::rewrite_elements_local(as_bytes(cur), name, [&](Bytes el) {
                return ranged(el, BandRule::Clamp, true);
            }));
        }
        ch |= apply(cur, mutate::rewrite_elements_local(as_bytes(cur), "sparklineGroup", [&](Bytes group) -> Change {
            auto r = mutate::rewrite_elements_local(group, "sparkline", [&](Bytes el) { return ranged(el, BandRule::Drop, false); });
            if (!r) return Change::unchanged();
            if (!structural::next_tag(as_bytes(*r), 1, "sparkline")) return Change::dropped();  // none left
            return Change::fresh(std::move(*r));
        }));
        if (!ch) return Change::unchanged();
        if (auto tidy = mutate::tidy_extensions(as_bytes(cur))) cur = std::move(*tidy);
        return Change::fresh(std::move(cur));
    }

    Bytes part_;
    Prefixes px_;
    Shift shift_;
    bool edited_;
    FormulaShifter fs_;
};

}  // namespace

Rewrite fixup_sheet_xml(Bytes part, const Shift& shift, std::string_view sheet) {
    return SheetFixup(part, shift, sheet, true).run();
}

Rewrite fixup_other_sheet_xml(Bytes part, const Shift& shift, std::string_view sheet) {
    return SheetFixup(part, shift, sheet, false).run();
}

Rewrite fixup_workbook_xml(Bytes part, const Shift& shift, std::string_view sheet) {
    if (shift.delta == 0 || shift.at == 0) return Rewrite::unchanged();
    const auto px = Prefixes::from_root(part);
    // A name's text is a formula; it names its sheets itself, so nothing unqualified moves.
    FormulaShifter fs(shift, sheet, false);
    auto r = rewrite_container(part, px, "definedNames", "definedName", [&](Bytes el) {
        return replace_content(el, [&](Bytes raw) -> std::optional<std::string> {
            if (!raw.empty() && raw[0] == '[') return std::nullopt;  // another workbook's
            return fs.shift(raw, {});
        });
    });
    if (!r) return Rewrite::unchanged();
    return Rewrite::fresh(std::move(*r));
}

bool has_auto_filter(Bytes part) {
    if (find_bytes(part, 0, "autoFilter") == NPOS) return false;
    const auto px = Prefixes::from_root(part);
    const auto root = structural::root_element(part);
    if (!root || root->kind != structural::MarkupKind::Start) return false;
    // The children of the worksheet. The sheet data, by far the largest, is stepped over from
    // its end tag (the last "sheetData>" closing an element of that name) rather than read.
    size_t pos = root->end;
    const std::string_view text = as_text(part);
    if (const size_t e = text.rfind("sheetData>"); e != std::string_view::npos) {
        size_t lt = e;
        while (lt > 0 && text[lt - 1] != '<' && text[lt - 1] != '>' && text[lt - 1] != '/') --lt;
        if (lt >= 2 && text[lt - 1] == '/' && text[lt - 2] == '<') pos = e + 10;
    }
    while (auto m = structural::next_markup(part, pos)) {
        if (m->kind == structural::MarkupKind::End) return false;  // the worksheet's end
        pos = m->end;
        if (!m->is_tag()) continue;
        if (px.element_is(*m, structural::Ns::Main, "autoFilter")) return true;
        if (m->kind == structural::MarkupKind::Start) {
            const auto c = structural::element_content(part, *m);
            if (!c.closed) return false;
            pos = c.end;
        }
    }
    return false;
}

Rewrite drop_filter_database(Bytes workbook, uint32_t sheet_index) {
    const auto px = Prefixes::from_root(workbook);
    auto r = rewrite_container(workbook, px, "definedNames", "definedName", [&](Bytes el) -> Change {
        const auto name = structural::find_attr(el, "name");
        const auto local = structural::attr_int<uint32_t>(el, "localSheetId");
        if (!name || !local || *local != sheet_index) return Change::unchanged();
        return text::iequals_ascii(as_text(*name), "_xlnm._FilterDatabase") ? Change::dropped() : Change::unchanged();
    });
    return r ? Rewrite::fresh(std::move(*r)) : Rewrite::unchanged();
}

Rewrite fixup_comments_xml(Bytes part, const Shift& shift) {
    if (shift.delta == 0) return Rewrite::unchanged();
    if (shift.at == 0) return Rewrite::refused();
    const auto px = Prefixes::from_root(part);
    std::string cur(as_text(part));
    bool changed = false;
    for (const std::string_view name : {"comment"}) {
        auto r = rewrite_elements(as_bytes(cur), px, name, [&](Bytes el) {
            return rewrite_range_attr(el, "ref", shift, BandRule::Clamp);
        });
        if (r) {
            cur = std::move(*r);
            changed = true;
        }
    }
    return changed ? Rewrite::fresh(std::move(cur)) : Rewrite::unchanged();
}

}  // namespace tavro::turbo::fixup
