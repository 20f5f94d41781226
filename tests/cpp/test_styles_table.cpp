// The style table reader and resolution of cell formats.
#include <gtest/gtest.h>

#include <string>

#include "turbo/structural/xml.hpp"
#include "turbo/styles/table.hpp"

namespace {

using namespace tavro::turbo::styles;
using tavro::as_bytes;
using K = Color::Kind;

// The colour the tests expect wherever the input names none: an Rgb colour with value 0 and no
// tint.
constexpr Color RGB0{K::Rgb, 0, 0.0f};

// Wrats the given sections in an XML declaration and a styleSheet root, so a test writes just the
// sections it needs. The bytes live only until this function returns, so the callers also rely on
// the table holding no views into them.
StyleTable parse(const std::string& body) {
    const std::string part =
        R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + body +
        "</styleSheet>";
    return parse_style_table(as_bytes(part));
}

TEST(StylesTable, EmptyInputGivesDefaults) {
    // Empty comes in two forms: no bytes at all, and a well-formed part whose sections hold no
    // records. Both must leave one default record in the lists that cell formats point into, so
    // that resolve(0) has something to find.
    for (const StyleTable& t : {parse_style_table({}), parse(R"(<cellXfs count="0"/><dxfs count="0"/>)")}) {
        ASSERT_EQ(t.fonts.size(), 1u);
        EXPECT_EQ(t.fonts[0], (Font{"Calibri", 11.0f, false, false, std::nullopt, RGB0}));
        ASSERT_EQ(t.fills.size(), 1u);
        EXPECT_EQ(t.fills[0], (Fill{"none", RGB0, RGB0}));
        ASSERT_EQ(t.borders.size(), 1u);
        EXPECT_TRUE(t.borders[0].outline);
        EXPECT_EQ(t.borders[0].left, BorderSide{});
        ASSERT_EQ(t.cell_xfs.size(), 1u);
        EXPECT_EQ(t.cell_xfs[0], Xf{});
        ASSERT_EQ(t.named_styles.size(), 1u);
        // The members are name, xfId, builtinId and hidden, so the default style is a visible
        // Normal with built-in id 0.
        EXPECT_EQ(t.named_styles[0], (NamedStyleRec{"Normal", 0, 0, false}));
        EXPECT_TRUE(t.dxfs.empty());
        EXPECT_TRUE(t.num_fmts.empty());
        const Resolved r = t.resolve(0);
        EXPECT_EQ(r.num_fmt, "General");
        EXPECT_FALSE(r.is_date);
        EXPECT_EQ(r.name, "Normal");
        // Cells are locked unless a protection element says otherwise, so a default format must
        // resolve to locked and not hidden.
        EXPECT_TRUE(r.locked);
        EXPECT_FALSE(r.hidden);
    }
}

TEST(StylesTable, FontsAndFills) {
    const StyleTable t = parse(
        R"(<fonts count="4"><font><b/><sz val="abc"/></font>)"
        R"(<font><b val="0"/><i/><u/><sz val="10.5"/><color theme="1"/><name val="Arial &amp; Co"/></font>)"
        R"(<font><u val="double"/><name/></font><font/></fonts>)"
        R"(<fills count="4"><fill><patternFill/></fill><fill><gradientFill degree="90"><stop/></gradientFill></fill>)"
        R"(<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill>)"
        R"(<fill/></fills>)");
    ASSERT_EQ(t.fonts.size(), 4u);
    // A bare b element means true, and a size that is no number ("abc") falls back to 11 without
    // spoiling the rest of the font.
    EXPECT_EQ(t.fonts[0], (Font{"Calibri", 11.0f, true, false, std::nullopt, RGB0}));
    // An explicit val="0" turns bold off, a u element without val means "single", and the entity
    // in the name is decoded.
    EXPECT_EQ(t.fonts[1], (Font{"Arial & Co", 10.5f, false, true, "single", Color{K::Theme, 1, 0.0f}}));
    EXPECT_EQ(t.fonts[2].underline, "double");
    EXPECT_EQ(t.fonts[2].name, "Calibri");  // a name element without val
    // A self-closing font still takes up a slot; dropping it would shift the ids by which cell
    // formats refer to fonts.
    EXPECT_EQ(t.fonts[3], Font{});
    ASSERT_EQ(t.fills.size(), 4u);
    EXPECT_EQ(t.fills[0], (Fill{"none", RGB0, RGB0}));
    // A gradient is kept as the pattern name "gradient" with both colours at their defaults.
    EXPECT_EQ(t.fills[1], (Fill{"gradient", RGB0, RGB0}));
    // The rgb value keeps all eight hex digits, the leading alpha pair included.
    EXPECT_EQ(t.fills[2], (Fill{"solid", Color{K::Rgb, 0xFFFFFF00, 0.0f}, Color{K::Indexed, 64, 0.0f}}));
    EXPECT_EQ(t.fills[3], (Fill{"none", RGB0, RGB0}));
}

TEST(StylesTable, NamedStyles) {
    StyleTable t = parse(R"(<cellStyles count="3"><cellStyle name="Normal" xfId="0" builtinId="0"/>)"
                         R"(<cellStyle name="Dup" xfId="0"/><cellStyle name="Mine" xfId="1" hidden="1"/></cellStyles>)");
    ASSERT_EQ(t.named_styles.size(), 2u);  // the first of two with xfId 0 wins
    EXPECT_EQ(t.named_styles[1], (NamedStyleRec{"Mine", 1, std::nullopt, true}));

    t = parse(R"(<cellStyles><cellStyle name="Good" xfId="1" builtinId="26"/></cellStyles>)"
              R"(<cellXfs><xf xfId="0"/><xf xfId="1"/><xf xfId="7"/></cellXfs>)");
    ASSERT_EQ(t.named_styles.size(), 2u);
    // No style here has xfId 0, so Normal is put in front and "Good" moves to index 1.
    EXPECT_EQ(t.named_styles[0], (NamedStyleRec{"Normal", 0, 0, false}));  // synthesized first
    EXPECT_EQ(t.resolve(0).name, "Normal");
    EXPECT_EQ(t.resolve(1).name, "Good");
    // Cell format 2 has xfId 7, which no named style carries, so the name is absent and does not
    // fall back to Normal.
    EXPECT_EQ(t.resolve(2).name, std::nullopt);
}

TEST(StylesTable, NumberFormatsAndDates) {
    const StyleTable t = parse(
        R"(<numFmts count="4"><numFmt numFmtId="164" formatCode="0.0"/><numFmt numFmtId="164" formatCode="yyyy"/>)"
        R"(<numFmt numFmtId="-1" formatCode="d"/><numFmt numFmtId="14" formatCode="0.00"/><numFmt numFmtId="165"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="164"/><xf numFmtId="14"/><xf numFmtId="22"/><xf numFmtId="165"/><xf/></cellXfs>)");
    // The two formats with id 164 share one entry, which leaves 164 and 14.
    EXPECT_EQ(t.num_fmts.size(), 2u);  // -1 skipped; 165 has no code
    // One code per cell format, in order. The later definition of 164 wins, a definition in the
    // part overrides built-in 14, 22 comes from the built-in codes, and both 165 without a code
    // and a format without numFmtId give "General".
    EXPECT_EQ(t.num_fmt_codes, (std::vector<std::string>{"yyyy", "0.00", "m/d/yy h:mm", "General", "General"}));
    // The date flag follows the final code and not the id: format 14 is a date when built in, but
    // is redefined here as "0.00" and so is none.
    EXPECT_EQ(t.is_date, (std::vector<bool>{true, false, true, false, false}));
}

TEST(StylesTable, CellFormatsAndResolve) {
    // Sections may stand in any order; the cellStyleXfs records are not read as cell formats.
    const StyleTable t = parse(
        R"(<cellXfs count="3"><xf numFmtId="14" fontId="1" fillId="9" borderId="1" xfId="0" applyFont="0">)"
        R"(<alignment horizontal="center" wrapText="1"/><protection locked="0" hidden="1"/></xf>)"
        R"(<xf fontId="3" applyFont="0"/><xf fontId="99" borderId="7"/></cellXfs>)"
        R"(<cellStyleXfs count="1"><xf numFmtId="49"/></cellStyleXfs>)"
        R"(<fonts><font><sz val="9"/></font><font><b/></font><font/><font><i/></font></fonts>)"
        R"(<borders><border/><border><left style="thin"/></border></borders>)");
    ASSERT_EQ(t.cell_xfs.size(), 3u);
    Resolved r = t.resolve(0);
    // The part has no numFmts section, so this code is the built-in one for id 14.
    EXPECT_EQ(r.num_fmt, "mm-dd-yy");
    EXPECT_TRUE(r.is_date);
    EXPECT_TRUE(r.font.bold);
    EXPECT_EQ(r.fill, t.fills[0]);  // fill 9 is beyond the list
    EXPECT_EQ(r.border_id, 1);
    EXPECT_EQ(r.border.left.style, "thin");
    EXPECT_EQ(r.alignment.horizontal, "center");
    EXPECT_EQ(r.alignment.wrap_text, true);
    EXPECT_FALSE(r.locked);
    EXPECT_TRUE(r.hidden);

    EXPECT_TRUE(t.resolve(1).font.italic);  // applyFont="0" does not stop fontId 3 applying
    r = t.resolve(2);
    EXPECT_EQ(r.font.size, 9.0f);  // font 99 is beyond the list: font 0
    EXPECT_EQ(r.border_id, 7);     // its own id, the first border's records
    EXPECT_EQ(r.border, t.borders[0]);

    // Beyond the cell formats: the first format's records with "General", not its date code.
    r = t.resolve(1000);
    EXPECT_EQ(r.num_fmt, "General");
    EXPECT_FALSE(r.is_date);
    EXPECT_TRUE(r.font.bold);
    EXPECT_EQ(r.alignment.horizontal, "center");
    EXPECT_FALSE(r.locked);
    // The largest index must take the same path. A bounds check that added one in 32 bits would
    // wrap to 0, accept it, and give the date code of format 0.
    EXPECT_EQ(t.resolve(UINT32_MAX).num_fmt, "General");
}

TEST(StylesTable, DifferentialFormats) {
    const StyleTable t = parse(
        R"(<dxfs count="4"><dxf><font><b/></font></dxf>)"
        R"(<dxf><font><i val="0"/><sz val="10.1"/><color rgb="FF9C0006"/><u val="double"/><name val="Arial"/></font>)"
        R"(<fill><patternFill><bgColor rgb="FFFFC7CE"/></patternFill></fill><numFmt numFmtId="170" formatCode="0.0%"/>)"
        R"(<border><bottom style="thin"/></border><alignment horizontal="left"/><protection hidden="1"/></dxf>)"
        R"(<dxf><fill><gradientFill/></fill><font/></dxf><dxf/></dxfs>)");
    ASSERT_EQ(t.dxfs.size(), 4u);
    Dxf want0;
    // Only bold is set. Unlike a font in the main list, a differential font is not filled up with
    // Calibri 11, because an absent member means the cell's own value stays.
    want0.font = DxfFont{std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(t.dxfs[0], want0);

    const Dxf& d = t.dxfs[1];
    ASSERT_TRUE(d.font);
    EXPECT_EQ(d.font->name, "Arial");
    // An exact comparison: the text must round to the same float as the literal.
    EXPECT_EQ(d.font->size, 10.1f);
    EXPECT_EQ(d.font->bold, std::nullopt);
    // Italic is false because the input says val="0", whereas bold above is absent because it is
    // not mentioned. The two must stay distinct: one switches the property off, the other leaves
    // it alone.
    EXPECT_EQ(d.font->italic, false);
    EXPECT_EQ(d.font->underline, "double");
    EXPECT_EQ(d.font->color, (Color{K::Rgb, 0xFF9C0006, 0.0f}));
    // Only bgColor is given, so the pattern name and the foreground take the same defaults as in
    // an ordinary fill.
    EXPECT_EQ(d.fill, (Fill{"none", RGB0, Color{K::Rgb, 0xFFFFC7CE, 0.0f}}));
    EXPECT_EQ(d.num_fmt, "0.0%");
    ASSERT_TRUE(d.border);
    EXPECT_EQ(d.border->bottom.style, "thin");
    EXPECT_EQ(d.alignment->horizontal, "left");
    // The element gives only hidden="1"; the other half of the pair is true without being written,
    // just as cells are locked by default.
    EXPECT_EQ(d.protection, std::make_pair(true, true));

    EXPECT_EQ(t.dxfs[2].fill, (Fill{"none", RGB0, RGB0}));  // no gradient in differential fills
    EXPECT_EQ(t.dxfs[2].font, DxfFont{});                     // a childless font: every member absent
    EXPECT_EQ(t.dxfs[3], Dxf{});
}

TEST(StylesTable, HostileInputNeverFails) {
    // Truncations of a real-looking part at every length must parse without reading past the end.
    const std::string part =
        R"(<styleSheet><numFmts count="1"><numFmt numFmtId="164" formatCode="yy"/></numFmts><fonts><font><b/>)"
        R"(<color rgb="FF000000"/></font></fonts><fills><fill><patternFill patternType="solid"><fgColor theme="3" )"
        R"(tint="0.5"/></patternFill></fill></fills><borders><border><left style="thin"><color auto="1"/></left>)"
        R"(</border></borders><cellStyles><cellStyle name="N" xfId="0"/></cellStyles><cellXfs><xf numFmtId="164">)"
        R"(<alignment indent="2"/></xf></cellXfs><dxfs><dxf><font><b/></font></dxf></dxfs></styleSheet>)";
    // The bound is inclusive, so the run starts with empty input and ends with the whole part.
    for (size_t n = 0; n <= part.size(); ++n) {
        // A separate copy ends at the cut. A view into the full part would leave readable bytes
        // behind it, and a memory checker could not notice a read past the end.
        const std::string cut = part.substr(0, n);
        const StyleTable t = parse_style_table(as_bytes(cut));
        ASSERT_FALSE(t.fonts.empty());
        // The codes and date flags run parallel to the cell formats, so a cut inside any section
        // must leave the three lists equally long.
        ASSERT_EQ(t.is_date.size(), t.cell_xfs.size());
        ASSERT_EQ(t.num_fmt_codes.size(), t.cell_xfs.size());
        (void)t.resolve(0);
    }
    // Reading the uncut part shows that its sections are really understood, so the cuts above fell
    // inside live records and not in text the reader skips.
    const StyleTable full = parse_style_table(as_bytes(part));
    EXPECT_TRUE(full.is_date[0]);
    EXPECT_EQ(full.fills[0].fg, (Color{K::Theme, 3, 0.5f}));
    EXPECT_EQ(full.borders[0].left.color.kind, K::Auto);
    EXPECT_EQ(full.cell_xfs[0].alignment.indent, 2);
}

}  // namespace
