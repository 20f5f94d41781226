/*
 * Builds the whole style table from the styles part and resolves a cell-format index against it.
 * parse_style_table reads one section after another, turning each element into a record through
 * the read functions, and derives the format codes and date flags last because they need both the
 * custom codes and the cell formats. It puts a default entry into the lists that resolve falls
 * back on, so resolve can use entry 0 for any id out of range. One scratch buffer is shared by the
 * text reads of a parse.
 */
#include "turbo/styles/table.hpp"

#include <string_view>
#include <unordered_set>

#include "turbo/structural/xml.hpp"
#include "turbo/styles/elements.hpp"
#include "turbo/styles/numfmt.hpp"

namespace tavro::turbo::styles {

namespace {

using structural::attr_flag;
using structural::attr_int;
using structural::attr_text;

// Equals the default colour of Font and Fill, but not Color{}, whose kind is None.
constexpr Color RGB0{Color::Kind::Rgb, 0, 0.0f};

// Sections that are missing read as empty.
Bytes section(Bytes part, std::string_view open, std::string_view close) {
    return container(part, open, close).value_or(Bytes{});
}

// A bold / italic child: absent without the element, true without "val", else the flag rule.
std::optional<bool> toggle_child(Bytes font, std::string_view name) {
    const auto e = first_element(font, name);
    if (!e) return std::nullopt;
    // A bare <b/> means bold, so only an explicit val can turn it off.
    return attr_flag(e->start_tag, "val").value_or(true);
}

std::optional<std::string> underline_child(Bytes font, std::vector<uint8_t>& scratch) {
    const auto e = first_element(font, "u");
    if (!e) return std::nullopt;
    // The element alone means a single underline; without the element the result stays absent.
    return attr_text(e->start_tag, "val", scratch).value_or("single");
}

std::optional<float> size_child(Bytes font) {
    const auto e = first_element(font, "sz");
    if (!e) return std::nullopt;
    // An unreadable size is absent too, so read_font falls back to 11 and read_dxf_font leaves the
    // size unset.
    return attr_float(e->start_tag, "val");
}

std::optional<std::string> name_child(Bytes font, std::vector<uint8_t>& scratch) {
    const auto e = first_element(font, "name");
    if (!e) return std::nullopt;
    return attr_text(e->start_tag, "val", scratch);
}

std::optional<Color> color_child(Bytes region, std::string_view name) {
    const auto e = first_element(region, name);
    if (!e) return std::nullopt;
    // Absent means there is no such element; one without a usable colour attribute still yields
    // rgb 0, which matters to differential fonts.
    return parse_color(e->start_tag);
}

// Fills each gap with a default because a cell font must be complete, except underline, where
// absent means none.
Font read_font(Bytes elem, std::vector<uint8_t>& scratch) {
    Font f;
    f.name = name_child(elem, scratch).value_or("Calibri");
    f.size = size_child(elem).value_or(11.0f);
    f.bold = toggle_child(elem, "b").value_or(false);
    f.italic = toggle_child(elem, "i").value_or(false);
    f.underline = underline_child(elem, scratch);
    f.color = color_child(elem, "color").value_or(RGB0);
    return f;
}

// Keeps each missing property absent, so that a differential font tells "not set" from a value
// that equals the default.
DxfFont read_dxf_font(Bytes elem, std::vector<uint8_t>& scratch) {
    DxfFont f;
    f.name = name_child(elem, scratch);
    f.size = size_child(elem);
    f.bold = toggle_child(elem, "b");
    f.italic = toggle_child(elem, "i");
    f.underline = underline_child(elem, scratch);
    f.color = color_child(elem, "color");
    return f;
}

// The pattern fill of a fill element; `gradient` says whether a gradientFill counts.
Fill read_fill(Bytes elem, bool gradient, std::vector<uint8_t>& scratch) {
    Fill f;  // "none", rgb 0, rgb 0
    // A patternFill wins over a gradientFill, whichever comes first in the element.
    if (const auto p = first_element(elem, "patternFill")) {
        f.pattern = attr_text(p->start_tag, "patternType", scratch).value_or("none");
        f.fg = color_child(p->element, "fgColor").value_or(RGB0);
        f.bg = color_child(p->element, "bgColor").value_or(RGB0);
    } else if (gradient && first_element(elem, "gradientFill")) {
        f.pattern = "gradient";  // the gradient's stops are not read
    }
    return f;
}

Xf read_xf(const Element& e) {
    Xf x;
    x.num_fmt_id = attr_int<uint16_t>(e.start_tag, "numFmtId").value_or(0);
    x.font_id = attr_int<uint16_t>(e.start_tag, "fontId").value_or(0);
    x.fill_id = attr_int<uint16_t>(e.start_tag, "fillId").value_or(0);
    x.border_id = attr_int<uint16_t>(e.start_tag, "borderId").value_or(0);
    x.xf_id = attr_int<uint16_t>(e.start_tag, "xfId").value_or(0);
    // Without this child the alignment keeps its defaults, and without the next one the cell stays
    // locked and not hidden.
    if (const auto a = first_element(e.element, "alignment")) x.alignment = parse_alignment(a->start_tag);
    if (const auto p = first_element(e.element, "protection")) {
        std::tie(x.locked, x.hidden) = parse_protection(p->start_tag);
    }
    return x;
}

Dxf read_dxf(Bytes elem, std::vector<uint8_t>& scratch) {
    Dxf d;
    if (const auto f = first_element(elem, "font")) d.font = read_dxf_font(f->element, scratch);
    // Gradients do not count here: a fill holding only a gradientFill is present in the record but
    // has pattern none.
    if (const auto f = first_element(elem, "fill")) d.fill = read_fill(f->element, false, scratch);
    if (const auto b = first_element(elem, "border")) d.border = parse_border_elem(b->element, b->start_tag);
    // The code is taken from the element itself, not looked up by id among the workbook's formats.
    if (const auto n = first_element(elem, "numFmt")) d.num_fmt = attr_text(n->start_tag, "formatCode", scratch);
    if (const auto a = first_element(elem, "alignment")) d.alignment = parse_alignment(a->start_tag);
    if (const auto p = first_element(elem, "protection")) d.protection = parse_protection(p->start_tag);
    return d;
}

}  // namespace

StyleTable parse_style_table(std::span<const uint8_t> part) {
    StyleTable t;
    std::vector<uint8_t> scratch;

    // The elements borrow from part, not from the temporary region passed in, so they stay valid
    // throughout the loop.
    for (const auto& e : each_element(section(part, "<numFmts", "</numFmts>"), "numFmt")) {
        const auto id = attr_int<uint16_t>(e.start_tag, "numFmtId");
        auto code = attr_text(e.start_tag, "formatCode", scratch);
        // An entry lacking a readable id or a code is dropped, and its id then falls back to the
        // built-in code.
        if (id && code) t.num_fmts[*id] = std::move(*code);  // a later entry replaces an earlier one
    }

    for (const auto& e : each_element(section(part, "<fonts", "</fonts>"), "font"))
        t.fonts.push_back(read_font(e.element, scratch));
    // resolve reads entry 0 with at(0), which throws on an empty list, so fonts, fills, borders
    // and cell formats each get a default entry when none was read.
    if (t.fonts.empty()) t.fonts.emplace_back();

    for (const auto& e : each_element(section(part, "<fills", "</fills>"), "fill"))
        t.fills.push_back(read_fill(e.element, true, scratch));
    if (t.fills.empty()) t.fills.emplace_back();

    for (const auto& e : each_element(section(part, "<borders", "</borders>"), "border"))
        t.borders.push_back(parse_border_elem(e.element, e.start_tag));
    if (t.borders.empty()) t.borders.emplace_back();  // sides absent, outline true

    std::unordered_set<uint16_t> seen_xf_ids;
    for (const auto& e : each_element(section(part, "<cellStyles", "</cellStyles>"), "cellStyle")) {
        NamedStyleRec n;
        n.xf_id = attr_int<uint16_t>(e.start_tag, "xfId").value_or(0);
        // A missing xfId has already become 0 here, so such a style claims xf 0 and later ones for
        // 0 are skipped.
        if (!seen_xf_ids.insert(n.xf_id).second) continue;  // the first style of an xf wins
        n.name = attr_text(e.start_tag, "name", scratch).value_or("");
        n.builtin_id = attr_int<uint16_t>(e.start_tag, "builtinId");
        n.hidden = attr_flag(e.start_tag, "hidden").value_or(false);
        t.named_styles.push_back(std::move(n));
    }
    // This also keeps the list from being empty: either a style for xf 0 was read or Normal is put
    // in front.
    if (!seen_xf_ids.contains(0)) t.named_styles.insert(t.named_styles.begin(), NamedStyleRec{"Normal", 0, 0, false});

    // Ids are stored unchecked, and resolve tests them against the list sizes.
    for (const auto& e : each_element(section(part, "<cellXfs", "</cellXfs>"), "xf")) t.cell_xfs.push_back(read_xf(e));
    if (t.cell_xfs.empty()) t.cell_xfs.emplace_back();

    for (const auto& e : each_element(section(part, "<dxfs", "</dxfs>"), "dxf"))
        t.dxfs.push_back(read_dxf(e.element, scratch));

    t.num_fmt_codes.reserve(t.cell_xfs.size());
    t.is_date.reserve(t.cell_xfs.size());
    // Each pass adds one entry to both lists, so they share their index with cell_xfs; resolve
    // relies on that.
    for (const auto& x : t.cell_xfs) {
        t.num_fmt_codes.push_back(num_fmt_code(t.num_fmts, x.num_fmt_id));
        t.is_date.push_back(is_date_format(t.num_fmt_codes.back()));
    }
    return t;
}

Resolved StyleTable::resolve(uint32_t index) const {
    const bool in_range = index < cell_xfs.size();
    const Xf& x = in_range ? cell_xfs[index] : cell_xfs.at(0);
    Resolved r;
    // The index 10 in a table of 4 formats takes the font, fill and other records of format 0, but
    // reports General and no date even if format 0 shows dates.
    r.num_fmt = in_range ? num_fmt_codes.at(index) : "General";
    r.is_date = in_range ? is_date.at(index) : false;
    r.font = x.font_id < fonts.size() ? fonts[x.font_id] : fonts.at(0);
    r.fill = x.fill_id < fills.size() ? fills[x.fill_id] : fills.at(0);
    // The id is reported as written even when the border comes from entry 0: with 3 borders, id 7
    // gives border_id 7 and the first border.
    r.border_id = x.border_id;
    r.border = x.border_id < borders.size() ? borders[x.border_id] : borders.at(0);
    r.alignment = x.alignment;
    r.locked = x.locked;
    r.hidden = x.hidden;
    // The link is the format's xf_id, not its index; when no named style has that id, the name
    // stays absent.
    for (const auto& n : named_styles) {
        if (n.xf_id == x.xf_id) {
            r.name = n.name;
            break;
        }
    }
    return r;
}

}  // namespace tavro::turbo::styles
