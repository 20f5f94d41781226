/*
 * Cuts style XML into elements and turns their attributes into small records. container narrows
 * the part to one section, each_element and first_element split a region into Element spans
 * through next_element, and the parse functions read attributes from a start tag. Among those,
 * only parse_border_elem searches again, inside the element it is given. No state is kept between
 * calls, but an Element borrows the searched bytes and must not outlive them.
 */
#include "turbo/styles/elements.hpp"

#include "text/number.hpp"
#include "text/utf.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::styles {

using structural::attr_flag;
using structural::attr_int;
using structural::find_attr;

namespace {

// "<fonts" -> "fonts", "</fonts>" -> "fonts": the callers name containers by their plain tags.
std::string_view name_of(std::string_view tag) {
    while (!tag.empty() && (tag.front() == '<' || tag.front() == '/')) tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == '>') tag.remove_suffix(1);
    return tag;
}

}  // namespace

std::optional<Bytes> container(Bytes part, std::string_view open, std::string_view /*close*/) {
    // The container of the main namespace under the part's own prefixes: an extension list's
    // element of the same local name (x14:dxfs) is not the section.
    const structural::Prefixes prefixes = structural::Prefixes::from_root(part);
    // The end tag is later found from this start tag by element_content, so the close name is not
    // needed.
    const auto m = structural::find_element(part, 0, prefixes, structural::Ns::Main, name_of(open));
    // A self-closing section gives the same absent result as a missing one, so callers need a
    // single fallback.
    if (!m || !m->closed || m->kind == structural::MarkupKind::Empty) return std::nullopt;
    const structural::Content c = structural::element_content(part, *m);
    if (!c.closed) return std::nullopt;
    return c.bytes;
}

namespace {

// The next element named `name` (local name, any prefix) at or after `pos`; on success sets
// `pos` past it. Comments and CDATA sections are stepped over.
std::optional<Element> next_element(Bytes region, std::string_view name, size_t& pos) {
    const auto m = structural::next_tag(region, pos, name);
    if (!m || !m->closed) return std::nullopt;
    Element e;
    // Both characters of '/>' stay out of start_tag: for <b/> at offset 0, begin is 0 and end is
    // 4, so the span starts at 1 with length 1 and holds just the name.
    if (m->kind == structural::MarkupKind::Empty) {
        e.start_tag = region.subspan(m->begin + 1, m->end - 2 - (m->begin + 1));
        e.element = region.subspan(m->begin, m->end - m->begin);
        pos = m->end;
        return e;
    }
    e.start_tag = region.subspan(m->begin + 1, m->end - 1 - (m->begin + 1));
    const structural::Content c = structural::element_content(region, *m);
    // Without an end tag the element takes the rest of the region, and as pos moves there too,
    // nothing after it is listed.
    const size_t end = c.closed ? c.end : region.size();
    e.element = region.subspan(m->begin, end - m->begin);
    // Moving past the whole element rather than its start tag keeps nested elements of the same
    // name out of the list, and the steady advance is what ends the loop in each_element.
    pos = end;
    return e;
}

}  // namespace

std::vector<Element> each_element(Bytes region, std::string_view name) {
    std::vector<Element> out;
    size_t pos = 0;
    while (auto e = next_element(region, name, pos)) out.push_back(*e);
    return out;
}

std::optional<Element> first_element(Bytes region, std::string_view name) {
    size_t pos = 0;
    return next_element(region, name, pos);
}

std::optional<float> attr_float(Bytes start_tag, std::string_view name) {
    const auto raw = find_attr(start_tag, name);
    // Missing and unreadable values look the same to the caller, which picks its own default, such
    // as 0 for a tint here.
    if (!raw) return std::nullopt;
    return text::parse_f32(as_text(*raw), text::Plus::Accept);
}

Color parse_color(Bytes start_tag) {
    // The order of these tests is the precedence. Each branch returns even when its number is
    // unreadable, keeping its kind with value 0, so a bad theme still reports Theme 0.
    if (const auto raw = find_attr(start_tag, "rgb")) {
        std::string_view v = as_text(*raw);
        if (!text::is_utf8(v)) v = {};
        std::string text;
        // FF0000 becomes 00FF0000, which fills the alpha byte; an eight-digit value passes through
        // unchanged.
        if (v.size() == 6) text = "00";
        text.append(v);
        const auto value = text::parse_hex<uint32_t>(text, text::Plus::Accept);
        return Color{Color::Kind::Rgb, value.value_or(0), 0.0f};
    }
    if (const auto raw = find_attr(start_tag, "indexed")) {
        const auto value = text::parse_int<uint32_t>(as_text(*raw), text::Plus::Accept);
        return Color{Color::Kind::Indexed, value.value_or(0), 0.0f};
    }
    if (const auto raw = find_attr(start_tag, "theme")) {
        const auto value = text::parse_int<uint32_t>(as_text(*raw), text::Plus::Accept);
        return Color{Color::Kind::Theme, value.value_or(0), attr_float(start_tag, "tint").value_or(0.0f)};
    }
    if (attr_flag(start_tag, "auto").value_or(false)) return Color{Color::Kind::Auto, 0, 0.0f};
    return Color{Color::Kind::Rgb, 0, 0.0f};
}

namespace {

// Raw attribute text, not unescaped; absent when missing or not UTF-8.
std::optional<std::string> attr_raw_text(Bytes start_tag, std::string_view name) {
    const auto raw = find_attr(start_tag, name);
    if (!raw) return std::nullopt;
    const std::string_view v = as_text(*raw);
    if (!text::is_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

Alignment parse_alignment(Bytes start_tag) {
    // The flags stay optional so that an absent one differs from an explicit false, while the
    // numeric attributes fall back to 0 and lose that difference.
    Alignment a;
    a.horizontal = attr_raw_text(start_tag, "horizontal");
    a.vertical = attr_raw_text(start_tag, "vertical");
    a.text_rotation = attr_int<uint16_t>(start_tag, "textRotation").value_or(0);
    a.wrap_text = attr_flag(start_tag, "wrapText");
    a.shrink_to_fit = attr_flag(start_tag, "shrinkToFit");
    a.indent = attr_int<uint8_t>(start_tag, "indent").value_or(0);
    a.relative_indent = attr_int<int16_t>(start_tag, "relativeIndent").value_or(0);
    a.justify_last_line = attr_flag(start_tag, "justifyLastLine");
    a.reading_order = attr_int<uint8_t>(start_tag, "readingOrder").value_or(0);
    return a;
}

std::pair<bool, bool> parse_protection(Bytes start_tag) {
    return {attr_flag(start_tag, "locked").value_or(true), attr_flag(start_tag, "hidden").value_or(false)};
}

Border parse_border_elem(Bytes element, Bytes start_tag) {
    Border b;
    b.outline = attr_flag(start_tag, "outline").value_or(true);
    // The pointers and NAMES are matched by position, so both arrays and the loop bound must
    // change together.
    BorderSide* sides[] = {&b.left, &b.right, &b.top, &b.bottom, &b.diagonal};
    static constexpr std::string_view NAMES[] = {"left", "right", "top", "bottom", "diagonal"};
    for (size_t i = 0; i < 5; ++i) {
        BorderSide& side = *sides[i];
        const auto e = first_element(element, NAMES[i]);
        if (!e) continue;  // style absent, colour none
        side.style = attr_raw_text(e->start_tag, "style");
        // An empty style counts as absent, whereas parse_alignment keeps empty text as it is.
        if (side.style && side.style->empty()) side.style.reset();
        // Without a color child the side keeps kind None; a color child with no usable attribute
        // gives rgb 0 instead.
        if (const auto c = first_element(e->element, "color")) side.color = parse_color(c->start_tag);
    }
    b.diagonal_up = attr_flag(start_tag, "diagonalUp").value_or(false);
    b.diagonal_down = attr_flag(start_tag, "diagonalDown").value_or(false);
    return b;
}

}  // namespace tavro::turbo::styles
