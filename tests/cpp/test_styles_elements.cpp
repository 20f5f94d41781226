// The style readers' byte-search helpers and element parsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "turbo/structural/xml.hpp"
#include "turbo/styles/elements.hpp"

namespace {

using namespace tavro::turbo::styles;
using tavro::as_bytes;
using tavro::as_text;
using tavro::turbo::structural::attr_flag;
using tavro::turbo::structural::attr_int;
using tavro::turbo::structural::attr_text;
using tavro::turbo::structural::find_attr;
using K = Color::Kind;

Color rgb(uint32_t v) { return {K::Rgb, v, 0.0f}; }

// The colour of the first `color` element of `xml`, through each_element as the readers do.
Color color_of(const std::string& xml) {
    const auto e = first_element(as_bytes(xml), "color");
    EXPECT_TRUE(e.has_value()) << xml;
    return e ? parse_color(e->start_tag) : Color{};
}

TEST(StylesElements, ParseColor) {
    struct Case {
        const char* xml;
        Color want;
    };
    const Case cases[] = {
        {R"(<color rgb="FF0000"/>)", rgb(0x00FF0000)},  // six digits: alpha 00, not FF
        {R"(<color rgb="FFFF0000"/>)", rgb(0xFFFF0000)},
        {R"(<color rgb="F00"/>)", rgb(0x00000F00)},
        {R"(<color rgb="ff00ff"/>)", rgb(0x00FF00FF)},
        {R"(<color rgb="+1A"/>)", rgb(0x1A)},
        {R"(<color rgb="1FFFFFFFF"/>)", rgb(0)},     // wider than 32 bits
        {R"(<color rgb=""/>)", rgb(0)},
        {R"(<color rgb="zz" indexed="5"/>)", rgb(0)},  // a bad rgb does not fall through
        {R"(<color indexed="64"/>)", {K::Indexed, 64, 0.0f}},
        {R"(<color indexed="x"/>)", {K::Indexed, 0, 0.0f}},
        {R"(<color theme="1" tint="-0.25"/>)", {K::Theme, 1, -0.25f}},
        {R"(<color theme="4"/>)", {K::Theme, 4, 0.0f}},
        {R"(<color theme="4" tint="x"/>)", {K::Theme, 4, 0.0f}},
        {R"(<color auto="1"/>)", {K::Auto, 0, 0.0f}},
        {R"(<color auto="TRUE"/>)", {K::Auto, 0, 0.0f}},
        {R"(<color auto="0"/>)", rgb(0)},
        {R"(<color/>)", rgb(0)},
        {R"(<color theme="2" rgb="00112233"/>)", rgb(0x00112233)},  // rgb comes first whatever the order
    };
    for (const auto& c : cases) EXPECT_EQ(color_of(c.xml), c.want) << c.xml;
}

TEST(StylesElements, EachElementMatching) {
    // A name must be followed by a space, '/' or '>': <b never matches <bgColor.
    auto els = each_element(as_bytes(R"(<b/><bgColor rgb="1"/>)"), "b");
    ASSERT_EQ(els.size(), 1u);
    EXPECT_EQ(as_text(els[0].element), "<b/>");
    EXPECT_EQ(as_text(els[0].start_tag), "b");

    els = each_element(as_bytes("<xf\tnumFmtId=\"1\"/><!-- <xf/> --><xf\n numFmtId='164'\n/>"), "xf");
    ASSERT_EQ(els.size(), 2u);  // any white space after the name; never inside a comment
    EXPECT_EQ(attr_int<uint16_t>(els[1].start_tag, "numFmtId"), 164);
    EXPECT_TRUE(each_element(as_bytes("<fonts><fontx/></fonts>"), "font").empty());

    // Elements in order; a non-self-closing element runs to its first closing tag.
    els = each_element(as_bytes(R"(<font><b/></font><font a="1"><i/></font><font/>)"), "font");
    ASSERT_EQ(els.size(), 3u);
    EXPECT_EQ(as_text(els[0].element), "<font><b/></font>");
    EXPECT_EQ(as_text(els[0].start_tag), "font");
    EXPECT_EQ(as_text(els[1].start_tag), R"(font a="1")");
    EXPECT_EQ(as_text(els[2].element), "<font/>");

    // Without a closing tag the element runs to the region end; a start tag without '>' ends the list.
    els = each_element(as_bytes(R"(<x>1</x><x>2<y/>)"), "x");
    ASSERT_EQ(els.size(), 2u);
    EXPECT_EQ(as_text(els[1].element), "<x>2<y/>");
    els = each_element(as_bytes(R"(<x/><x a="1")"), "x");
    EXPECT_EQ(els.size(), 1u);
    EXPECT_TRUE(each_element(as_bytes("<x"), "x").empty());
}

TEST(StylesElements, Container) {
    const std::string part = R"(<a><dxfs count="0"/><fonts count="1"><font/></fonts><cellXfs count="1"><xf/>)";
    EXPECT_EQ(as_text(*container(as_bytes(part), "<fonts", "</fonts>")), "<font/>");
    EXPECT_FALSE(container(as_bytes(part), "<dxfs", "</dxfs>"));        // self-closing
    EXPECT_FALSE(container(as_bytes(part), "<cellXfs", "</cellXfs>"));  // unclosed
    EXPECT_FALSE(container(as_bytes(part), "<borders", "</borders>"));  // missing
    EXPECT_FALSE(container(as_bytes("<fonts"), "<fonts", "</fonts>"));  // no '>'
}

TEST(StylesElements, AttributesAndFlags) {
    std::vector<uint8_t> scratch;
    const auto tag = as_bytes(R"(numFmt numFmtId="164" formatCode="&quot;x&quot;0" b='1' c="yes" d="TrUe")");
    EXPECT_EQ(attr_text(tag, "formatCode", scratch), "\"x\"0");
    EXPECT_EQ(as_text(*find_attr(tag, "formatCode")), "&quot;x&quot;0");  // raw
    EXPECT_EQ(as_text(*find_attr(tag, "b")), "1");                         // single quotes
    EXPECT_EQ(attr_flag(tag, "c"), false);
    EXPECT_EQ(attr_flag(tag, "d"), true);
    EXPECT_EQ(attr_flag(tag, "e"), std::nullopt);
    EXPECT_EQ(attr_int<uint16_t>(tag, "numFmtId"), 164);
    EXPECT_EQ(attr_int<uint16_t>(as_bytes(R"(x v="65536")"), "v"), std::nullopt);
    EXPECT_EQ(attr_int<uint16_t>(as_bytes(R"(x v="+7")"), "v"), 7);
    EXPECT_EQ(attr_int<uint16_t>(as_bytes(R"(x v="-1")"), "v"), std::nullopt);
    EXPECT_EQ(attr_int<int16_t>(as_bytes(R"(x v="-2")"), "v"), -2);
    EXPECT_EQ(attr_int<int16_t>(as_bytes(R"(x v="-")"), "v"), std::nullopt);
    EXPECT_EQ(attr_float(as_bytes(R"(x v="10.5")"), "v"), 10.5f);
    EXPECT_EQ(attr_float(as_bytes(R"(x v="abc")"), "v"), std::nullopt);
    EXPECT_EQ(attr_text(as_bytes("x v=\"a\xffz\""), "v", scratch), "a\xEF\xBF\xBDz");
}

TEST(StylesElements, AlignmentAndProtection) {
    Alignment a = parse_alignment(as_bytes(R"(alignment wrapText="false")"));
    EXPECT_EQ(a.wrap_text, false);
    EXPECT_EQ(a.shrink_to_fit, std::nullopt);
    EXPECT_EQ(parse_alignment(as_bytes("alignment")), Alignment{});

    a = parse_alignment(as_bytes(
        R"(alignment horizontal="center" vertical="top" textRotation="90" indent="300" relativeIndent="-2" )"
        R"(readingOrder="2" shrinkToFit="1" justifyLastLine="0")"));
    EXPECT_EQ(a.horizontal, "center");
    EXPECT_EQ(a.vertical, "top");
    EXPECT_EQ(a.text_rotation, 90);
    EXPECT_EQ(a.indent, 0);  // too wide for 8 bits
    EXPECT_EQ(a.relative_indent, -2);
    EXPECT_EQ(a.reading_order, 2);
    EXPECT_EQ(a.shrink_to_fit, true);
    EXPECT_EQ(a.justify_last_line, false);
    EXPECT_EQ(parse_alignment(as_bytes("alignment horizontal=\"\xff\"")).horizontal, std::nullopt);

    EXPECT_EQ(parse_protection(as_bytes("protection")), std::make_pair(true, false));
    EXPECT_EQ(parse_protection(as_bytes(R"(protection locked="0" hidden="TRUE")")), std::make_pair(false, true));
}

TEST(StylesElements, Border) {
    auto parse = [](const std::string& xml) {
        const auto e = first_element(as_bytes(xml), "border");
        EXPECT_TRUE(e.has_value());
        return parse_border_elem(e->element, e->start_tag);
    };
    Border b = parse(R"(<border><left style=""/><right style="thin"/><top style="medium"><color indexed="64"/></top>)"
                     R"(<bottom><color rgb="FF00FF00"/></bottom></border>)");
    EXPECT_EQ(b.left.style, std::nullopt);
    EXPECT_EQ(b.right.style, "thin");
    EXPECT_EQ(b.right.color.kind, K::None);  // no colour element
    EXPECT_EQ(b.top.style, "medium");
    EXPECT_EQ(b.top.color, (Color{K::Indexed, 64, 0.0f}));
    EXPECT_EQ(b.bottom.style, std::nullopt);
    EXPECT_EQ(b.bottom.color, rgb(0xFF00FF00));
    EXPECT_EQ(b.diagonal, BorderSide{});
    EXPECT_TRUE(b.outline);
    EXPECT_FALSE(b.diagonal_up);

    b = parse(R"(<border diagonalUp="1" diagonalDown="true" outline="0"><diagonal style="dashed"/></border>)");
    EXPECT_TRUE(b.diagonal_up);
    EXPECT_TRUE(b.diagonal_down);
    EXPECT_FALSE(b.outline);
    EXPECT_EQ(b.diagonal.style, "dashed");
    EXPECT_EQ(b.left, BorderSide{});

    // A border with no sides at all (self-closing).
    b = parse("<border/>");
    EXPECT_EQ(b, Border{});
}

}  // namespace
