#include "turbo/styles/elements.hpp"

#include "text/number.hpp"
#include "text/utf.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::styles {

using structural::attr_flag;
using structural::attr_int;
using structural::find_attr;

std::optional<Bytes> container(Bytes part, std::string_view open, std::string_view close) {
    const size_t at = find_bytes(part, 0, open);
    if (at == NPOS) return std::nullopt;
    const size_t gt = find_byte(part, at + open.size(), '>');
    if (gt == NPOS) return std::nullopt;
    if (part[gt - 1] == '/') return std::nullopt;  // gt > at, so the byte before exists
    const size_t end = find_bytes(part, gt + 1, close);
    if (end == NPOS) return std::nullopt;
    return part.subspan(gt + 1, end - gt - 1);
}

namespace {

// Scans for the next element named `name` at or after `pos`; on success sets `pos` past it.
std::optional<Element> next_element(Bytes region, std::string_view open, std::string_view close, size_t& pos) {
    while (pos < region.size()) {
        const size_t lt = find_bytes(region, pos, open);
        if (lt == NPOS) return std::nullopt;
        const size_t after = lt + open.size();
        if (after >= region.size()) return std::nullopt;
        const uint8_t b = region[after];
        if (b != ' ' && b != '/' && b != '>') {
            pos = after;
            continue;
        }
        const size_t gt = find_byte(region, lt, '>');
        if (gt == NPOS) return std::nullopt;
        Element e;
        if (region[gt - 1] == '/') {
            e.element = region.subspan(lt, gt + 1 - lt);
            e.start_tag = region.subspan(lt + 1, gt - 1 - (lt + 1));
            pos = gt + 1;
        } else {
            e.start_tag = region.subspan(lt + 1, gt - (lt + 1));
            const size_t c = find_bytes(region, gt + 1, close);
            const size_t end = c == NPOS ? region.size() : c + close.size();
            e.element = region.subspan(lt, end - lt);
            pos = end;
        }
        return e;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Element> each_element(Bytes region, std::string_view name) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    std::vector<Element> out;
    size_t pos = 0;
    while (auto e = next_element(region, open, close, pos)) out.push_back(*e);
    return out;
}

std::optional<Element> first_element(Bytes region, std::string_view name) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    size_t pos = 0;
    return next_element(region, open, close, pos);
}

std::optional<float> attr_float(Bytes start_tag, std::string_view name) {
    const auto raw = find_attr(start_tag, name);
    if (!raw) return std::nullopt;
    return text::parse_f32(as_text(*raw), text::Plus::Accept);
}

Color parse_color(Bytes start_tag) {
    if (const auto raw = find_attr(start_tag, "rgb")) {
        std::string_view v = as_text(*raw);
        if (!text::is_utf8(v)) v = {};
        std::string text;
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
    BorderSide* sides[] = {&b.left, &b.right, &b.top, &b.bottom, &b.diagonal};
    static constexpr std::string_view NAMES[] = {"left", "right", "top", "bottom", "diagonal"};
    for (size_t i = 0; i < 5; ++i) {
        BorderSide& side = *sides[i];
        const auto e = first_element(element, NAMES[i]);
        if (!e) continue;  // style absent, colour none
        side.style = attr_raw_text(e->start_tag, "style");
        if (side.style && side.style->empty()) side.style.reset();
        if (const auto c = first_element(e->element, "color")) side.color = parse_color(c->start_tag);
    }
    b.diagonal_up = attr_flag(start_tag, "diagonalUp").value_or(false);
    b.diagonal_down = attr_flag(start_tag, "diagonalDown").value_or(false);
    return b;
}

}  // namespace tavro::turbo::styles
