/*
 * Pins down the byte-level XML helpers in structural, mostly through tables of input and expected
 * result, where std::nullopt stands for "not found" or "not usable". The helpers come in families
 * with different matching rules: exact attribute names, attribute name tails, exact element names,
 * and element local names with the prefix ignored. A change to one family must not leak into
 * another, so several tables feed near-identical input to different helpers. Searches return byte
 * offsets into the input, and malformed or cut-off input has to give a defined result. The last
 * XML search test guards running time rather than values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "turbo/structural/elements.hpp"
#include "turbo/structural/xml.hpp"

using namespace tavro::turbo;
using tavro::as_bytes;
using tavro::as_text;

namespace {

// Copies the value into an owned string, so a result can outlive a temporary tag such as the one
// built for the long-name check. An absent attribute stays distinct from an empty one: nullopt
// against "".
std::optional<std::string> attr(std::string_view tag, std::string_view name) {
    const auto v = structural::find_attr(as_bytes(tag), name);
    if (!v) return std::nullopt;
    return std::string(as_text(*v));
}

}  // namespace

TEST(XmlFindAttr, EverySpellingOfAnAttribute) {
    struct Case {
        std::string_view tag, name;
        std::optional<std::string> want;
    };
    // A match must be a whole name outside any quoted value. In <a t=" b="  b="y"> the value of t
    // is the four characters from the space up to the second quote, so the b= inside it is skipped
    // and the later b gives y. Likewise a '>' ends the search only outside quotes, which is why
    // v="a>b" does not hide r but <c> does hide the r of <d>.
    const Case cases[] = {
        {R"(<c r="A1" t="s">)", "t", "s"},
        {R"(<c r="A1" t="s">)", "r", "A1"},
        {"<c\tr=\"A1\">", "r", "A1"},                       // TAB before the name
        {"<c\nr=\"A1\">", "r", "A1"},
        {"<c\r\n  r=\"A1\"/>", "r", "A1"},
        {"<c r='A1'>", "r", "A1"},                          // single quotes
        {"<c r='say \"hi\"'>", "r", "say \"hi\""},
        {"<c r = \"A1\">", "r", "A1"},                      // white space around '='
        {"<c r\t=\n'A1'>", "r", "A1"},
        {"c r=\"A1\"", "r", "A1"},                          // without the '<'
        {" r=\"A1\"", "r", "A1"},                           // attribute bytes alone
        {"r=\"A1\"", "r", "A1"},
        {R"(<c t="s"r="A1">)", "r", "A1"},                  // no space between attributes: read leniently
        {R"(<c v="a>b" r="A1">)", "r", "A1"},               // a raw '>' inside a value
        {R"(<c r="A1"><d r="B2">)", "r", "A1"},
        {R"(<c><d r="B2">)", "r", std::nullopt},           // nothing past the tag's '>'
        {R"(<sheet name="x" r:id="rId1"/>)", "id", std::nullopt},
        {R"(<sheet name="x" r:id="rId1"/>)", "r:id", "rId1"},
        {R"(<c r="A1)", "r", std::nullopt},                 // unterminated value
        {R"(<c r=")", "r", std::nullopt},                   // needle ends the bytes
        {R"(<c r="">)", "r", ""},
        {R"(<a v=" b=&quot;x" b="y">)", "b", "y"},          // raw value, not decoded
        {R"(<a t="x b=&quot;z&quot;" b="q">)", "b", "q"},
        {R"(<a t=" b="  b="y">)", "b", "y"},                // never inside another attribute's value
        {R"(<a t=' b="z"' b='y'>)", "b", "y"},
        {R"(<a v="&amp;">)", "v", "&amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(attr(c.tag, c.name), c.want) << c.tag << " / " << c.name;

    // Names longer than the fixed needle buffer still work.
    const std::string longname(60, 'n');
    EXPECT_EQ(attr("<x " + longname + "=\"v\">", longname), "v");
}

// Trimming touches only the ends, so " 42 " parses while "1 2" does not. Whatever remains must be
// a complete decimal integer that fits int64_t; overflow gives nullopt instead of wrapping or
// clamping.
TEST(XmlFindAttr, IntegerAttribute) {
    struct Case {
        std::string_view tag;
        std::optional<int64_t> want;
    };
    // Some literals are split, as in "\xA0" "5", because a hex escape takes in every hex digit
    // after it: written together, the 5 would become part of the escape.
    const Case cases[] = {
        {R"( x=" 42 ")", 42},
        {R"( x="-7")", -7},
        {R"( x="+7")", 7},
        {" x=\"\xC2\xA0" "5\xE3\x80\x80\"", 5},          // Unicode white space is trimmed
        {R"( x="4.0")", std::nullopt},
        {R"( x="9223372036854775807")", INT64_MAX},
        {R"( x="9223372036854775808")", std::nullopt},   // one above the largest
        {R"( x="-9223372036854775808")", INT64_MIN},
        {R"( x="-9223372036854775809")", std::nullopt},
        {R"( x="")", std::nullopt},
        {R"( x="-")", std::nullopt},
        {R"( x="1 2")", std::nullopt},
        {" x=\"\xFF" "1\"", std::nullopt},               // not UTF-8
        {R"( y="1")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(structural::elem_attr_i64(as_bytes(c.tag), "x"), c.want) << c.tag;
}

// Offsets follow from the lengths: <rowBreaks/> takes 12 bytes, <row r="1"> 11 and <x:row/> 8, so
// the elements start at 0, 12, 23 and 31. The name is compared with its prefix, so a search for
// row from 13 passes over x:row and lands on 31.
TEST(XmlOverlayHelpers, FindElementExactName) {
    const std::string_view xml = R"(<rowBreaks/><row r="1"><x:row/><row>)";
    EXPECT_EQ(structural::find_element(as_bytes(xml), "row", 0), 12u);
    EXPECT_EQ(structural::find_element(as_bytes(xml), "row", 13), 31u);
    EXPECT_EQ(structural::find_element(as_bytes(xml), "x:row", 0), 23u);
    // A start at or beyond the end is a plain miss, so callers may resume from any offset without
    // checking it first.
    EXPECT_EQ(structural::find_element(as_bytes(xml), "row", xml.size()), std::nullopt);
    EXPECT_EQ(structural::find_element(as_bytes(xml), "row", xml.size() + 5), std::nullopt);
    EXPECT_EQ(structural::find_element(as_bytes("<row"), "row", 0), std::nullopt);  // hit ends the bytes
    EXPECT_EQ(structural::find_element(as_bytes("<row\n r=\"1\">"), "row", 0), 0u);
    EXPECT_EQ(structural::find_element(as_bytes("<rows><row/>"), "row", 0), 6u);
}

TEST(XmlOverlayHelpers, ExtractAttrMatchesNameTails) {
    struct Case {
        std::string_view tag, name;
        std::optional<std::string> want;
    };
    // Unlike find_attr, this lookup accepts a name that is only the end of a longer one, and the
    // first hit wins: asking for ref yields the sqref value A1:A3, although a real ref follows.
    // Entities stay encoded, but an invalid UTF-8 byte comes back as U+FFFD (EF BF BD).
    const Case cases[] = {
        {R"(<sheet name="x" r:id="rId1"/>)", "id", "rId1"},
        {R"(<dataValidation sqref="A1:A3" ref="B2"/>)", "ref", "A1:A3"},
        {R"(<a v="R&amp;D">)", "v", "R&amp;D"},
        {"<a v=\"\xFFx\">", "v", "\xEF\xBF\xBDx"},
        {R"(<a v="open)", "v", std::nullopt},
        {R"(<a w="1">)", "v", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(structural::extract_xml_attr(as_bytes(c.tag), c.name), c.want) << c.tag;
}

// The delimiters are matched literally, so <v a="1"> is not an opening <v>. An empty value counts
// as absent here, whereas find_attr returns "" for an empty attribute.
TEST(XmlOverlayHelpers, ExtractTagValue) {
    struct Case {
        std::string_view xml;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"<c><v>12</v></c>", "12"},
        {"<c><v></v></c>", std::nullopt},
        {"<c><v>12</c>", std::nullopt},
        {"</v><v>1</v>", std::nullopt},  // the closing tag is searched from the start too
        {R"(<c><v a="1">12</v></c>)", std::nullopt},
        {"<v>a&amp;b</v>", "a&amp;b"},  // raw
    };
    for (const auto& c : cases) EXPECT_EQ(structural::extract_tag_value(as_bytes(c.xml), "<v>", "</v>"), c.want) << c.xml;
}

TEST(XmlLocalNames, FindOpenAndClose) {
    struct Case {
        std::string_view xml;
        size_t start;
        std::optional<size_t> want;
    };
    // The 39 is 8 + 8 + 14 + 9, the lengths of the closing tag, <sheets>, the comment and the
    // processing instruction, none of which may match. A name cut off by the end of the bytes
    // still counts here, while find_element rejects <row in the same position.
    const Case open_cases[] = {
        {"<x:sheet name=\"a\"/>", 0, 0},
        {"<sheet>", 0, 0},
        {"<sheet/>", 0, 0},
        {"</sheet><sheets><!-- sheet --><?sheet?><sheet>", 0, 39},
        {"<sheets>", 0, std::nullopt},
        {"< sheet>", 0, std::nullopt},   // empty name
        {"<sheet", 0, 0},                // name runs to the end
        {"<a:b:sheet>", 0, std::nullopt},  // local name is after the first ':'
        {"<sheet><sheet>", 1, 7},
        {"<", 0, std::nullopt},
        {"<a<sheet>", 0, 2},
        {"<p:sheet\t>", 0, 0},
    };
    for (const auto& c : open_cases)
        EXPECT_EQ(structural::find_open_local(as_bytes(c.xml), c.start, "sheet"), c.want) << c.xml;

    const Case close_cases[] = {
        {"<sheet></sheet>", 0, 7},
        {"</x:sheet >", 0, 0},
        {"</sheets></sheet>", 0, 9},
        {"</sheet/>", 0, std::nullopt},  // '/' does not end a closing tag's name
        {"</", 0, std::nullopt},
        {"</sheet", 0, 0},
    };
    for (const auto& c : close_cases)
        EXPECT_EQ(structural::find_close_local(as_bytes(c.xml), c.start, "sheet"), c.want) << c.xml;
}

// The first closing tag with the right local name ends the element; nesting is not counted, so the
// nested case stops after "in". Text has its entities decoded while the region keeps the raw
// bytes, tags included. A self-closing element has empty text, but an element that is never closed
// has neither text nor region.
TEST(XmlLocalNames, ElementTextAndRegion) {
    std::vector<uint8_t> scratch;
    struct Case {
        std::string_view xml;
        std::optional<std::string> text;
        std::optional<std::string> region;
    };
    const Case cases[] = {
        {"<a><title/></a>", "", "<title/>"},
        {"<title>a&lt;b</title>", "a<b", "<title>a&lt;b</title>"},
        {"<title>x", std::nullopt, std::nullopt},
        {"<c:title><c:tx>T</c:tx></c:title>", "<c:tx>T</c:tx>", "<c:title><c:tx>T</c:tx></c:title>"},
        {"<title>a</title", "a", "<title>a</title"},  // closing '>' missing: region runs to the end
        {"<title", std::nullopt, std::nullopt},
        {"<titles>x</titles>", std::nullopt, std::nullopt},
        {"<title><title>in</title>out</title>", "<title>in", "<title><title>in</title>"},
    };
    // One scratch buffer serves all cases, so each result is compared before the next call can
    // reuse it.
    for (const auto& c : cases) {
        EXPECT_EQ(structural::first_elem_text(as_bytes(c.xml), "title", scratch), c.text) << c.xml;
        const auto r = structural::child_elem_region(as_bytes(c.xml), "title");
        EXPECT_EQ(r ? std::optional<std::string>(std::string(as_text(*r))) : std::nullopt, c.region) << c.xml;
    }
}

TEST(XmlLocalNames, ConcatTTexts) {
    std::vector<uint8_t> scratch;
    struct Case {
        std::string_view xml, want;
    };
    // Pieces are joined in document order, with rPh content skipped: the second ruby case keeps 東
    // and 京 but drops ひがし. A self-closing <rPh/> skips nothing, while an rPh that is never closed
    // discards everything after it.
    const Case cases[] = {
        {R"(<si><r><t>Hel</t></r><r><t xml:space="preserve">lo</t></r></si>)", "Hello"},
        {"<si><t/></si>", ""},
        {"<si></si>", ""},
        {"<x:si><x:t>a&amp;b</x:t></x:si>", "a&b"},
        {"<si><t>a</t><tx>no</tx><t>b</t></si>", "ab"},
        {"<si><t>open", "open"},                    // runs to the region's end
        {"<t", ""},                                 // start tag never ends
        // A phonetic run is the reading of the base text; it is not part of the text.
        {R"(<si><t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh><phoneticPr fontId="1"/></si>)", "漢字"},
        {R"(<is><r><t>東</t></r><rPh sb="0" eb="1"><t>ひがし</t></rPh><r><t>京</t></r></is>)", "東京"},
        {"<si><t>a</t><rPh/><t>b</t></si>", "ab"},
        {"<si><t>a</t><rPh><t>never closed</t>", "a"},
        {"<comment><text><t>Note:</t><t>\n x</t></text></comment>", "Note:\n x"},
    };
    for (const auto& c : cases) EXPECT_EQ(structural::concat_t_texts(as_bytes(c.xml), scratch), c.want) << c.xml;
}

// Input shaped to make a naive name walk quadratic: every '<' starts inside one long name, and
// there is no '>' or ':' anywhere. These would hang for hours without the remembered positions.
TEST(XmlLocalNames, HostileInputsStayLinear) {
    // About a million starts in 2 MiB: walking from each one to the end would cost roughly 2^40
    // byte steps.
    std::string lts;
    for (int i = 0; i < (1 << 20); ++i) lts += "<a";
    std::vector<uint8_t> scratch;
    const auto b = as_bytes(lts);
    EXPECT_EQ(structural::find_open_local(b, 0, "sheet"), std::nullopt);
    EXPECT_EQ(structural::concat_t_texts(b, scratch), "");
    std::string closes;
    for (int i = 0; i < (1 << 20); ++i) closes += "</a";
    EXPECT_EQ(structural::find_close_local(as_bytes(closes), 0, "t"), std::nullopt);
    // Here the searched name itself repeats, but each is followed by '<', which does not end a
    // name, and the last has no end to its start tag, so no text is collected.
    std::string ts;
    for (int i = 0; i < (1 << 20); ++i) ts += "<t";
    EXPECT_EQ(structural::concat_t_texts(as_bytes(ts), scratch), "");
    // Each name now has a ':' close by, so the prefix is found at once and only the search for the
    // name's end could run long.
    std::string colons;
    for (int i = 0; i < (1 << 20); ++i) colons += "<a:b";
    EXPECT_EQ(structural::find_open_local(as_bytes(colons), 0, "sheet"), std::nullopt);
    // Every <row is a hit on the needle that must be rejected by the byte after it, or by the lack
    // of one at the end.
    std::string rows;
    for (int i = 0; i < (1 << 20); ++i) rows += "<row";
    EXPECT_EQ(structural::find_element(as_bytes(rows), "row", 0), std::nullopt);
}

TEST(XmlMisc, DropDollarsAndTrim) {
    EXPECT_EQ(structural::drop_dollars("$A$1:$B$2"), "A1:B2");
    EXPECT_EQ(structural::drop_dollars("$$"), "");
    // Trimming works on whole characters: U+00A0 and U+2003 go from the ends while the inner space
    // stays. C2 A1 shares its first byte with U+00A0 but is not white space, so it must survive
    // intact.
    EXPECT_EQ(structural::trim_ws(" \t\xC2\xA0x y\xE2\x80\x83\n"), "x y");
    EXPECT_EQ(structural::trim_ws("\xC2\xA1"), "\xC2\xA1");
}
