#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"
#include "turbo/structural/xml_syntax.hpp"

using namespace tavro::turbo::structural;
using tavro::as_bytes;
using tavro::as_text;
using tavro::Bytes;

namespace {

constexpr std::string_view MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string s(Bytes b) { return std::string(as_text(b)); }

std::vector<uint8_t> to_utf16(std::string_view utf8, bool big_endian) {
    std::vector<uint8_t> out = big_endian ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE};
    auto unit = [&](uint16_t u) {
        const uint8_t hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
        out.push_back(big_endian ? hi : lo);
        out.push_back(big_endian ? lo : hi);
    };
    for (size_t pos = 0; pos < utf8.size();) {
        const char32_t c = tavro::text::next_scalar(utf8, pos);
        if (c >= 0x10000) {
            unit(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            unit(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            unit(static_cast<uint16_t>(c));
        }
    }
    return out;
}

// What a reader of ours sees in a part, written out canonically: every SpreadsheetML element in
// document order with its unprefixed attributes (decoded) and its relationship id, and the text
// of the leaf elements. Two spellings of one document must give the same line.
std::string read_part(std::vector<uint8_t> bytes) {
    normalize_xml_encoding(bytes);
    const Bytes part(bytes);
    const auto root = root_element(part);
    if (!root) return "<not xml>";
    const Prefixes px = Prefixes::from_root(part);
    std::vector<uint8_t> scratch;
    std::string out;
    size_t pos = root->begin;
    while (const auto m = next_markup(part, pos)) {
        pos = m->end;
        if (!m->is_tag()) continue;
        const std::string qname = s(m->qname);
        const size_t colon = qname.find(':');
        const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        if (!px.element_is(*m, Ns::Main, local)) continue;
        out += local + "(";
        for_each_attr(m->attrs, [&](Bytes name, Bytes value) {
            const std::string n = s(name);
            if (n.find(':') != std::string::npos || n == "xmlns") return true;
            std::string v;
            tavro::turbo::decode::append_text(v, value, scratch);
            out += n + "=" + v + ";";
            return true;
        });
        if (const auto id = attr_raw_ns(m->attrs, px, Ns::OfficeRels, "id")) out += "rid=" + s(*id) + ";";
        out += ")";
        if (local == "v" || local == "t" || local == "f") {
            const Content c = element_content(part, *m);
            std::string text;
            append_text(c.bytes, text, scratch);
            out += "'" + text + "'";
        }
    }
    return out;
}
std::string read_part(std::string_view doc) { return read_part(std::vector<uint8_t>(doc.begin(), doc.end())); }

std::string sheet(std::string_view body) {
    return std::string("<worksheet xmlns=\"") + std::string(MAIN) + "\" xmlns:r=\"" + std::string(RELS) + "\">" +
           std::string(body) + "</worksheet>";
}

}  // namespace

// Each row is one document and a respelling that XML reads as the same document.
TEST(XmlSyntax, RespellingsReadIdentically) {
    struct Case {
        const char* what;
        std::string plain, respelled;
    };
    const std::string plain_cell = sheet(R"(<sheetData><row r="1"><c r="A1" t="s" s="2"><v>0</v></c></row></sheetData>)");
    const Case cases[] = {
        {"LF after the name", plain_cell, sheet("<sheetData><row\nr=\"1\"><c\nr=\"A1\" t=\"s\" s=\"2\"><v>0</v></c></row></sheetData>")},
        {"TAB, CR LF between attributes", plain_cell,
         sheet("<sheetData><row\tr=\"1\"><c r=\"A1\"\r\nt=\"s\"\ts=\"2\"><v>0</v></c></row></sheetData>")},
        {"white space around =", plain_cell,
         sheet("<sheetData><row r =\n\"1\"><c r\t=\t\"A1\" t= \"s\" s =\"2\"><v>0</v></c></row></sheetData>")},
        {"white space before > and />", sheet(R"(<sheetData><row r="1"><c r="A1"/></row></sheetData>)"),
         sheet("<sheetData \n><row r=\"1\"\t><c r=\"A1\"\r\n/></row \n></sheetData\t>")},
        {"single quotes", plain_cell, sheet("<sheetData><row r='1'><c r='A1' t='s' s=\"2\"><v>0</v></c></row></sheetData>")},
        {"quotes of the other kind inside a value", sheet(R"(<sheets><sheet name="it's &quot;x&quot;"/></sheets>)"),
         sheet(R"(<sheets><sheet name='it&apos;s "x"'/></sheets>)")},
        {"raw > in a value", sheet(R"(<sheets><sheet name="Fi&gt;rst" r:id="rId2"/><sheet name="b"/></sheets>)"),
         sheet(R"(<sheets><sheet name="Fi>rst" r:id="rId2"/><sheet name="b"/></sheets>)")},
        {"self-closing and explicit end", sheet(R"(<cols><col min="1"/></cols><sheetData/>)"),
         sheet(R"(<cols><col min="1"></col></cols><sheetData></sheetData>)")},
        {"prefixed main namespace", plain_cell,
         std::string("<x:worksheet xmlns:x=\"") + std::string(MAIN) + "\" xmlns:r=\"" + std::string(RELS) +
             "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\" s=\"2\"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>"},
        {"strict namespace URIs", sheet(R"(<sheets><sheet name="a" r:id="rId1"/></sheets>)"),
         R"(<worksheet xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main" xmlns:r="http://purl.oclc.org/ooxml/officeDocument/relationships"><sheets><sheet name="a" r:id="rId1"/></sheets></worksheet>)"},
        {"relationship prefix of another name", sheet(R"(<sheets><sheet name="a" r:id="rId1"/></sheets>)"),
         std::string("<worksheet xmlns=\"") + std::string(MAIN) + "\" xmlns:rel=\"" + std::string(RELS) +
             R"("><sheets><sheet name="a" rel:id="rId1"/></sheets></worksheet>)"},
        {"relationship prefix declared on the element", sheet(R"(<sheets><sheet name="a" r:id="rId1"/></sheets>)"),
         sheet(std::string(R"(<sheets><sheet name="a" xmlns:q=")") + std::string(RELS) + R"(" q:id="rId1"/></sheets>)")},
        {"foreign elements of the same local name", plain_cell,
         sheet(R"(<sheetData><x14:row xmlns:x14="urn:other" r="9"/><row r="1"><c r="A1" t="s" s="2"><v>0</v></c><c xmlns="urn:other" r="Z1"/></row></sheetData>)")},
        {"comments, PIs and CDATA between and around elements", plain_cell,
         sheet("<!-- <row r=\"7\"/> --><sheetData><?pi <c r=\"B1\"/>?><row r=\"1\"><![CDATA[<c r=\"C1\"/>]]><c r=\"A1\" t=\"s\" s=\"2\"><v><!-- 5 -->0<?x?></v></c></row><!----></sheetData>")},
        {"CDATA text is literal", sheet(R"(<sheetData><row r="1"><c r="A1"><f>a&lt;b &amp; c</f></c></row></sheetData>)"),
         sheet(R"(<sheetData><row r="1"><c r="A1"><f><![CDATA[a<b & c]]></f></c></row></sheetData>)")},
        {"an end tag inside a comment in content", sheet(R"(<sheetData><row r="1"><c r="A1"><v>ab</v></c></row></sheetData>)"),
         sheet(R"(<sheetData><row r="1"><c r="A1"><v>a<!-- </v> -->b</v></c></row></sheetData>)")},
        {"BOM, declaration, comments and DOCTYPE before the root", plain_cell,
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!-- made by hand -->\n"
         "<!DOCTYPE worksheet [<!ENTITY e \"a>b\"> <!-- ] > --> ]>\n" + plain_cell},
    };
    for (const Case& c : cases) {
        const std::string want = read_part(c.plain);
        ASSERT_NE(want, "<not xml>") << c.what;
        ASSERT_NE(want.find('('), std::string::npos) << c.what;
        EXPECT_EQ(read_part(c.respelled), want) << c.what;
    }
}

TEST(XmlSyntax, Utf16PartsReadAsTheirUtf8Text) {
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                            sheet("<sheets><sheet name=\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\" r:id=\"rId1\"/></sheets>");
    const std::string want = read_part(doc);
    EXPECT_NE(want.find("name=\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80;"), std::string::npos) << want;
    EXPECT_EQ(read_part(to_utf16(doc, false)), want);
    EXPECT_EQ(read_part(to_utf16(doc, true)), want);
}

TEST(XmlSyntax, NormalizeEncoding) {
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        std::string want;
    };
    const Case cases[] = {
        {"UTF-8 BOM stripped", {0xEF, 0xBB, 0xBF, '<', 'a', '/', '>'}, "<a/>"},
        {"plain UTF-8 unchanged", {'<', 'a', '/', '>'}, "<a/>"},
        {"empty", {}, ""},
        {"lone BOM bytes of UTF-16 only", {0xFF, 0xFE}, ""},
        {"UTF-16LE", {0xFF, 0xFE, '<', 0, 'a', 0, 0xE9, 0}, "<a\xC3\xA9"},
        {"UTF-16BE", {0xFE, 0xFF, 0, '<', 0, 'a', 0, 0xE9}, "<a\xC3\xA9"},
        {"odd trailing byte LE", {0xFF, 0xFE, '<', 0, 'a'}, "<\xEF\xBF\xBD"},
        {"odd trailing byte BE", {0xFE, 0xFF, 0, '<', 'a'}, "<\xEF\xBF\xBD"},
        {"unpaired high surrogate LE", {0xFF, 0xFE, 0x00, 0xD8, 'a', 0}, "\xEF\xBF\xBD" "a"},
        {"unpaired low surrogate BE", {0xFE, 0xFF, 0xDC, 0x00, 0, 'a'}, "\xEF\xBF\xBD" "a"},
        {"UTF-16 without BOM is left alone", {'<', 0, 'a', 0}, std::string("<\0a\0", 4)},
        {"Latin-1 left alone", {'<', 'a', 0xE9, '/', '>'}, "<a\xE9/>"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.in;
        normalize_xml_encoding(b);
        EXPECT_EQ(std::string(b.begin(), b.end()), c.want) << c.what;
    }
}

TEST(XmlSyntax, RootElement) {
    struct Case {
        const char* what;
        std::string doc;
        std::optional<std::string> root;  // its qualified name, or not XML
    };
    const Case cases[] = {
        {"plain", "<workbook/>", "workbook"},
        {"declaration and white space", "\r\n <?xml version='1.0'?>\n\t<x:workbook xmlns:x='u'>", "x:workbook"},
        {"BOM", "\xEF\xBB\xBF<workbook>", "workbook"},
        {"comment, PI, DOCTYPE with subset", "<!-- <a> --><?p?><!DOCTYPE w [<!ENTITY e '>'>]><w>", "w"},
        {"raw > in a root attribute", "<w a=\"1>2\">", "w"},
        {"empty", "", std::nullopt},
        {"white space only", " \n\t", std::nullopt},
        {"no markup", "hello world", std::nullopt},
        {"text before the root", "junk<workbook/>", std::nullopt},
        {"binary garbage", std::string(10000, '\xFF'), std::nullopt},
        {"garbage with markup later", std::string(64, '\x01') + "<a/>", std::nullopt},
        {"root never closes", "<workbook xmlns=\"u\"", std::nullopt},
        {"root cut by a quote", "<workbook a=\"x><b/>", std::nullopt},
        {"end tag first", "</workbook>", std::nullopt},
        {"CDATA first", "<![CDATA[x]]><a/>", std::nullopt},
        {"unterminated comment", "<!-- <a/>", std::nullopt},
        {"unterminated declaration", "<?xml version='1.0' <a/>", std::nullopt},
        {"'<' and a digit", "<1a/>", std::nullopt},
        {"UTF-16 not normalised", std::string("\xFF\xFE<\0a\0/\0>\0", 10), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = root_element(as_bytes(c.doc));
        ASSERT_EQ(r.has_value(), c.root.has_value()) << c.what;
        if (r) {
            EXPECT_EQ(s(r->qname), *c.root) << c.what;
            EXPECT_TRUE(r->closed) << c.what;
        }
    }
}

TEST(XmlSyntax, MarkupKindsAndExtents) {
    const std::string doc =
        "<?xml version=\"1.0\"?><!DOCTYPE a><a x='1>2' y = \"q\"><b/><!-- c --><![CDATA[<d>]]></a ><e";
    std::vector<std::string> got;
    size_t pos = 0;
    while (const auto m = next_markup(as_bytes(doc), pos)) {
        std::string line = std::to_string(static_cast<int>(m->kind)) + ":" + s(m->qname) + "|" + s(m->attrs) + "|" +
                           s(m->text) + (m->closed ? "" : "!");
        got.push_back(line);
        ASSERT_GT(m->end, m->begin);
        pos = m->end;
    }
    const std::vector<std::string> want = {
        "4:xml||version=\"1.0\"",          // Pi
        "6:||DOCTYPE a",                   // Doctype
        "0:a| x='1>2' y = \"q\"|",         // Start
        "1:b||",                           // Empty
        "3:|| c ",                         // Comment
        "5:||<d>",                         // CData
        "2:a||",                           // End, white space before '>'
        "0:e||!",                          // Start, cut off by the end
    };
    EXPECT_EQ(got, want);
}

TEST(XmlSyntax, Attributes) {
    struct Case {
        std::string attrs, name;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {R"( r="A1" t="s")", "t", "s"},
        {" r\n=\t'A1'", "r", "A1"},
        {R"( ar="x" r="A1")", "r", "A1"},          // a longer name ending in r is not r
        {R"( t="r=&quot;B2&quot;" r="A1")", "r", "A1"},  // a needle inside another value is not read
        {R"( r="A1>2")", "r", "A1>2"},
        {R"( r="")", "r", ""},
        {R"( r:id="rId1")", "id", std::nullopt},     // exact names only
        {R"( r:id="rId1")", "r:id", "rId1"},
        {R"( r="A1)", "r", std::nullopt},            // unterminated value
        {R"( s="1" junk r="A1")", "r", std::nullopt}, // parsing stops at what is not an attribute
        {R"( r=A1)", "r", std::nullopt},             // unquoted
        {R"( ="x" r="A1")", "r", std::nullopt},
        {"", "r", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto v = attr_raw(as_bytes(c.attrs), c.name);
        ASSERT_EQ(v.has_value(), c.want.has_value()) << c.attrs << " / " << c.name;
        if (v) {
            EXPECT_EQ(s(*v), *c.want) << c.attrs;
        }
    }
}

TEST(XmlSyntax, NamespacedAttributes) {
    const std::string root = sheet("");
    const Prefixes px = Prefixes::from_root(as_bytes(root));
    struct Case {
        std::string attrs;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {R"( name="a" r:id="rId1")", "rId1"},
        {R"( id="rId9" r:id="rId1")", "rId1"},       // unprefixed id is in no namespace
        {R"( id="rId9")", std::nullopt},
        {R"( x:id="rId9")", std::nullopt},           // undeclared prefix
        {R"( xmlns:x="urn:other" x:id="rId9" r:id="rId1")", "rId1"},
        {std::string(" xmlns:r=\"urn:other\" r:id=\"rId9\""), std::nullopt},  // r rebound on the tag
        {std::string(" xmlns:q=\"") + std::string(RELS) + "\" q:id=\"rId3\"", "rId3"},
    };
    for (const Case& c : cases) {
        const auto v = attr_raw_ns(as_bytes(c.attrs), px, Ns::OfficeRels, "id");
        ASSERT_EQ(v.has_value(), c.want.has_value()) << c.attrs;
        if (v) {
            EXPECT_EQ(s(*v), *c.want) << c.attrs;
        }
    }
}

TEST(XmlSyntax, PrefixesAndFastPathFacts) {
    const std::string m(MAIN);
    struct Case {
        const char* what;
        std::string root;
        bool row_matches, x_row_matches, is_default;
        std::optional<std::string> needle;
        // How an attribute of the namespace is spelled: the default namespace never applies.
        std::optional<std::string> attr_prefix;
    };
    const Case cases[] = {
        {"default main", "<worksheet xmlns=\"" + m + "\">", true, false, true, "<row", ""},
        {"prefixed main", "<x:worksheet xmlns:x=\"" + m + "\">", false, true, false, "<x:row", "x"},
        {"both spellings", "<worksheet xmlns=\"" + m + "\" xmlns:x=\"" + m + "\">", true, true, true, std::nullopt, "x"},
        {"two prefixes", "<x:worksheet xmlns:x=\"" + m + "\" xmlns:y=\"" + m + "\">", false, true, false, std::nullopt,
         std::nullopt},
        {"no declaration, unprefixed root", "<worksheet>", true, false, false, "<row", ""},
        {"no default, prefixed root", "<y:worksheet xmlns:y=\"urn:other\">", false, false, false, std::nullopt, ""},
        {"foreign default", "<worksheet xmlns=\"urn:other\" xmlns:x=\"" + m + "\">", false, true, false, "<x:row", "x"},
        {"empty default", "<worksheet xmlns=\"\">", false, false, false, std::nullopt, ""},
        {"strict URI", "<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\">", true, false, true, "<row", ""},
        {"not XML", "garbage", true, false, false, "<row", ""},
    };
    for (const Case& c : cases) {
        const Prefixes px = Prefixes::from_root(as_bytes(c.root));
        EXPECT_EQ(px.name_is(as_bytes("row"), Ns::Main, "row"), c.row_matches) << c.what;
        EXPECT_EQ(px.name_is(as_bytes("x:row"), Ns::Main, "row"), c.x_row_matches) << c.what;
        EXPECT_FALSE(px.name_is(as_bytes("x:rows"), Ns::Main, "row")) << c.what;
        EXPECT_FALSE(px.name_is(as_bytes("x14:row"), Ns::Main, "row")) << c.what;
        EXPECT_EQ(px.is_default(Ns::Main), c.is_default) << c.what;
        EXPECT_EQ(px.open_needle(Ns::Main, "row"), c.needle) << c.what;
        const auto attr = px.attr_prefix(Ns::Main);
        EXPECT_EQ(attr ? std::optional<std::string>(std::string(*attr)) : std::nullopt, c.attr_prefix) << c.what;
    }
}

TEST(XmlSyntax, OtherNamespacesOfOurs) {
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<!-- <Relationship Id="rId0"/> --><Relationship Id="rId1" Target="a.xml"/></Relationships>)";
    const Bytes part = as_bytes(rels);
    const Prefixes px = Prefixes::from_root(part);
    const auto hit = find_element(part, 0, px, Ns::PackageRels, "Relationship");
    ASSERT_TRUE(hit);
    EXPECT_EQ(s(*attr_raw(hit->attrs, "Id")), "rId1");
    EXPECT_FALSE(find_element(part, hit->end, px, Ns::PackageRels, "Relationship"));
    EXPECT_FALSE(find_element(part, 0, px, Ns::Main, "Relationship"));

    const std::string types =
        R"(<ct:Types xmlns:ct="http://schemas.openxmlformats.org/package/2006/content-types"><ct:Default Extension="xml"/></ct:Types>)";
    const Prefixes tp = Prefixes::from_root(as_bytes(types));
    EXPECT_TRUE(find_element(as_bytes(types), 0, tp, Ns::ContentTypes, "Default"));
    EXPECT_EQ(tp.open_needle(Ns::ContentTypes, "Override"), "<ct:Override");
    EXPECT_EQ(ns_of_uri(as_bytes(RELS)), Ns::OfficeRels);
    EXPECT_FALSE(ns_of_uri(as_bytes("http://schemas.openxmlformats.org/spreadsheetml/2006/main/")));
}

TEST(XmlSyntax, ElementContentAndText) {
    struct Case {
        std::string doc;
        std::string content, text;
        bool closed;
    };
    const Case cases[] = {
        {"<t>a&amp;b</t>", "a&amp;b", "a&b", true},
        {"<t/>", "", "", true},
        {"<t></t>", "", "", true},
        {"<t><t>a</t>b</t>c", "<t>a</t>b", "ab", true},
        {"<t><t/>a</t>", "<t/>a", "a", true},
        {"<t>a<!-- </t> -->b</t>", "a<!-- </t> -->b", "ab", true},
        {"<t><![CDATA[</t>&amp;]]></t>", "<![CDATA[</t>&amp;]]>", "</t>&amp;", true},
        {"<t>a<?p </t>?>b<r>c</r></t>", "a<?p </t>?>b<r>c</r>", "abc", true},
        {"<t>1 < 2</t>", "1 < 2", "1 < 2", true},
        {"<t>open", "open", "open", false},
        {"<t><t>a</t>", "<t>a</t>", "a", false},
        {"<t>\xFF</t>", "\xFF", "\xEF\xBF\xBD", true},
    };
    for (const Case& c : cases) {
        const Bytes part = as_bytes(c.doc);
        const auto tag = next_markup(part, 0);
        ASSERT_TRUE(tag && tag->is_tag()) << c.doc;
        const Content got = element_content(part, *tag);
        EXPECT_EQ(s(got.bytes), c.content) << c.doc;
        EXPECT_EQ(got.closed, c.closed) << c.doc;
        EXPECT_LE(got.end, part.size());
        std::string text;
        std::vector<uint8_t> scratch;
        append_text(got.bytes, text, scratch);
        EXPECT_EQ(text, c.text) << c.doc;
    }
}

// User text over element content: escapes decoded over the whole appended text, line ends
// normalised in text and CDATA alike, what `out` already held left alone.
TEST(XmlSyntax, AppendUserText) {
    struct Case {
        std::string content, text;
    };
    const Case cases[] = {
        {"a_x0041_\r\nb", "aA\nb"},
        {"<![CDATA[x\r\ny\rz]]>", "x\ny\nz"},
        {"_x00<!-- c -->41_", "A"},                       // one text across the comment
        {"<![CDATA[_x005F_]]>x0041_", "_x0041_"},         // applied once across CDATA
        {"&#13;<![CDATA[_x000D_]]>", "\r\r"},
        {"\xFF_x0041_", "\xEF\xBF\xBD" "A"},
    };
    for (const Case& c : cases) {
        std::string out = "_x0041_";
        std::vector<uint8_t> scratch;
        append_user_text(as_bytes(c.content), out, scratch);
        EXPECT_EQ(out, "_x0041_" + c.text) << c.content;
    }
}

// Cutting a document anywhere gives the markup of the full document that ends before the cut,
// then at most one piece that is not closed and stops at the cut; the root is seen exactly when
// its start tag is complete. ASan checks that nothing reads past a cut.
TEST(XmlSyntax, EveryPrefixGivesTheCompleteMarkupBeforeTheCut) {
    const std::string docs[] = {
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY e \"x>\"><!-- ]> -->]>" +
            sheet("<sheetData><row r='1'\n><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"/></row></sheetData>"),
        "<a x=\"1>2\" y='3'><!-- c --><![CDATA[<b>]]><?p q?><b\t/></a\n>",
        "<x:a xmlns:x=\"" + std::string(MAIN) + "\"><x:b>t&amp;</x:b></x:a>",
    };
    for (const std::string& doc : docs) {
        std::vector<Markup> full;
        for (size_t pos = 0; const auto m = next_markup(as_bytes(doc), pos);) {
            full.push_back(*m);
            pos = m->end;
        }
        const auto full_root = root_element(as_bytes(doc));
        ASSERT_TRUE(full_root);
        for (size_t cut = 0; cut <= doc.size(); ++cut) {
            // A heap copy of exactly `cut` bytes, so that a read past the end is caught.
            std::vector<uint8_t> bytes(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(cut));
            const Bytes part(bytes.data(), bytes.size());
            size_t k = 0;
            for (size_t pos = 0; const auto m = next_markup(part, pos);) {
                pos = m->end;
                ASSERT_LE(m->end, cut);
                if (k < full.size() && full[k].end <= cut) {
                    EXPECT_EQ(m->begin, full[k].begin) << cut;
                    EXPECT_EQ(m->end, full[k].end) << cut;
                    EXPECT_EQ(m->kind, full[k].kind) << cut;
                    EXPECT_EQ(s(m->qname), s(full[k].qname)) << cut;
                } else {
                    EXPECT_FALSE(m->closed) << doc.substr(0, cut);
                    EXPECT_EQ(m->end, cut) << doc.substr(0, cut);
                    ASSERT_LT(k, full.size());
                    EXPECT_EQ(m->begin, full[k].begin) << cut;
                }
                ++k;
            }
            const auto root = root_element(part);
            EXPECT_EQ(root.has_value(), cut >= full_root->end) << doc.substr(0, cut);
            // The whole reading path stays in bounds and gives a defined answer at every cut.
            const std::string read = read_part(std::vector<uint8_t>(bytes));
            if (!root) {
                EXPECT_EQ(read, "<not xml>");
            }
        }
    }
}

TEST(XmlSyntax, EveryPrefixOfUtf16StaysInBounds) {
    const std::string doc = sheet("<sheets><sheet name=\"\xF0\x9F\x98\x80\" r:id=\"rId1\"/></sheets>");
    for (const bool be : {false, true}) {
        const std::vector<uint8_t> full = to_utf16(doc, be);
        const std::string want = read_part(full);
        EXPECT_EQ(want, read_part(doc));
        for (size_t cut = 2; cut <= full.size(); ++cut) {
            std::vector<uint8_t> b(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
            normalize_xml_encoding(b);
            // Transcoded text is valid UTF-8 whatever the cut: a cut surrogate pair or byte
            // becomes U+FFFD.
            EXPECT_TRUE(tavro::text::is_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()))) << cut;
            if (cut % 2 == 1) {
                ASSERT_GE(b.size(), 3u);
                EXPECT_EQ(std::string(b.end() - 3, b.end()), "\xEF\xBF\xBD") << cut;
            }
        }
    }
}

TEST(XmlSyntax, HostileRunsEndAndStayLinear) {
    // Each of these would make a naive scanner rescan from every '<' or run away on a quote; here
    // each piece of markup stops at the next '<', so a walk takes one step per '<'.
    const std::string inputs[] = {
        [] { std::string r; for (int i = 0; i < 20000; ++i) r += "<a"; return r; }(),
        [] { std::string r; for (int i = 0; i < 20000; ++i) r += "<a b=\""; return r; }(),
        [] { std::string r; for (int i = 0; i < 20000; ++i) r += "</a"; return r; }(),
        "<!DOCTYPE [" + std::string(50000, '['),
        "<a>" + std::string(50000, '<'),
    };
    for (const std::string& in : inputs) {
        const Bytes part = as_bytes(in);
        size_t steps = 0, pos = 0;
        while (const auto m = next_markup(part, pos)) {
            ASSERT_GT(m->end, pos);
            ASSERT_LE(m->end, part.size());
            pos = m->end;
            ++steps;
        }
        EXPECT_LE(steps, in.size());
        EXPECT_FALSE(find_element(part, 0, Prefixes::from_root(part), Ns::Main, "zzz"));
    }
}

TEST(XmlSyntax, DocumentTypeBeforeTheRoot) {
    const struct {
        const char* doc;
        bool want;
    } cases[] = {
        {"<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY e \"x\">]><w>&e;</w>", true},
        {"<!-- c --><!DOCTYPE w><w/>", true},
        {"<?xml version=\"1.0\"?><!-- <!DOCTYPE w> --><w/>", false},
        {"<w><!DOCTYPE x></w>", false},  // markup in content is no document type of the part
        {"<w>&e;</w>", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(declares_doctype(as_bytes(c.doc)), c.want) << c.doc;
}
