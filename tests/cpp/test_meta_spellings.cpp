// The sheet metadata and structural readers give identical records for every XML spelling of the
// same worksheet: white space, quotes, prefixes, end tags, comments, CDATA, foreign look-alikes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "turbo/meta/cond_format.hpp"
#include "turbo/meta/filters.hpp"
#include "turbo/meta/page.hpp"
#include "turbo/meta/protection.hpp"
#include "turbo/meta/sheet_header.hpp"
#include "turbo/structural/comments.hpp"
#include "turbo/structural/tables.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace {

using namespace tavro::turbo;
using tavro::as_bytes;
using tavro::Bytes;

// The fixture's root makes this the default namespace and binds RELS to the prefix r, which r:id
// on the hyperlink and the table part needs.
constexpr const char* MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The plain worksheet, cut where the readers cut it. No text or attribute value holds a space or
// a quote, so the spellings below can be made by plain substitution.
const std::string HEAD = std::string("<worksheet xmlns=\"") + MAIN + "\" xmlns:r=\"" + RELS +
    "\"><sheetPr codeName=\"S&amp;1\"><tabColor rgb=\"FF00B050\"/><pageSetUpPr fitToPage=\"1\"/></sheetPr>"
    "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane xSplit=\"1\" ySplit=\"2\" "
    "topLeftCell=\"B3\" activePane=\"bottomRight\" state=\"frozen\"/></sheetView></sheetViews>"
    "<sheetFormatPr defaultRowHeight=\"15\" baseColWidth=\"10\"/><cols><col min=\"1\" max=\"2\" width=\"12.5\"/>"
    "<col min=\"4\" max=\"4\" hidden=\"1\"/></cols>";
// The trailer has to begin with sheetProtection, and HEAD must not hold that word, because read()
// cuts the part at its first occurrence.
const std::string TAIL =
    "<sheetProtection sheet=\"1\" formatCells=\"0\"/><autoFilter ref=\"A1:C9\"><filterColumn colId=\"1\">"
    "<filters blank=\"1\"><filter val=\"a&lt;b\"/><filter val=\"c\"/></filters></filterColumn></autoFilter>"
    "<mergeCells count=\"1\"><mergeCell ref=\"B5:C5\"/></mergeCells>"
    "<conditionalFormatting sqref=\"A1:A9\"><cfRule type=\"cellIs\" priority=\"1\" operator=\"lessThan\">"
    "<formula>5&amp;6</formula></cfRule><cfRule type=\"colorScale\" priority=\"2\"><colorScale><cfvo type=\"min\"/>"
    "<cfvo type=\"max\"/><color rgb=\"FFF8696B\"/><color rgb=\"FF63BE7B\"/></colorScale></cfRule>"
    "<cfRule type=\"dataBar\" priority=\"3\"><dataBar showValue=\"0\"><cfvo type=\"min\"/><cfvo type=\"max\"/>"
    "<color rgb=\"FF638EC6\"/></dataBar></cfRule></conditionalFormatting>"
    "<dataValidations count=\"1\"><dataValidation type=\"whole\" allowBlank=\"1\" sqref=\"A2:A6\">"
    "<formula1>0</formula1><formula2>a&lt;10</formula2></dataValidation></dataValidations>"
    "<hyperlinks><hyperlink ref=\"B1\" r:id=\"rId1\" display=\"x&gt;y\"/></hyperlinks>"
    "<pageMargins left=\"0.5\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
    "<pageSetup orientation=\"landscape\" scale=\"80\"/><headerFooter><oddHeader>&amp;CTitle</oddHeader>"
    "<oddFooter>Page</oddFooter></headerFooter><tableParts count=\"1\"><tablePart r:id=\"rId2\"/></tableParts>"
    "</worksheet>";

// The search resumes behind the inserted text, so a replacement may contain what it replaces: a
// space can become "\r\n\t " without being matched again. `from` must not be empty, since an empty
// string is found at every position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Every start and end tag of the main namespace written with the prefix `p` (attributes and
// the root's declarations untouched; the default namespace is moved to the prefix).
std::string prefixed(std::string s, const std::string& p) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        // Comments, CDATA sections and processing instructions open with "<!" or "<?" and have no
        // element name, so they get no prefix. Elements are not told apart by namespace, so
        // foreign ones must be added after this step.
        if (s[i] == '<' && i + 1 < s.size() && s[i + 1] != '!' && s[i + 1] != '?') {
            // The slash of an end tag is copied first so that the prefix lands behind it:
            // "</cols>" becomes "</x:cols>", not "<x:/cols>".
            if (s[i + 1] == '/') out += s[++i];
            out += p + ":";
        }
    }
    // "xmlns=" matches only the default declaration. "xmlns:r=" has a colon in that place and
    // stays as it is, so r:id keeps its binding.
    return replace_all(out, "xmlns=", "xmlns:" + p + "=");
}

// Self-closing elements written with an explicit end tag.
std::string explicit_ends(const std::string& s) {
    std::string out;
    size_t name_at = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<') name_at = i + 1;
        // A slash directly before ">" closes an empty element. Slashes in the namespace URIs are
        // followed by other characters and are copied as they are. An attribute value holding "/>"
        // would be taken for the end of the tag.
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>' && s[i - 1] != '<') {
            size_t e = name_at;
            while (e < s.size() && s[e] != ' ' && s[e] != '/' && s[e] != '>') ++e;
            // For <mergeCell ref="B5:C5"/> the name is mergeCell, so "/>" turns into
            // "></mergeCell>" and the attributes already copied stay in the start tag.
            out += "></" + s.substr(name_at, e - name_at) + ">";
            // Steps over the ">" as well, which the text just added already supplies.
            ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

// One result from each reader under test. The header comes from the bytes before the cut, all the
// other fields from the bytes after it.
struct Read {
    meta::SheetHeader header;
    std::optional<meta::SheetProtectionMeta> protection;
    std::optional<meta::AutoFilterMeta> filter;
    std::vector<meta::DataValidationRec> validations;
    std::vector<meta::CfRuleRec> rules;
    std::optional<meta::PageSetupMeta> setup;
    std::optional<meta::PageMarginsMeta> margins;
    std::optional<meta::HeaderFooterMeta> header_footer;
    std::vector<structural::CellRange> merges;
    std::vector<structural::Hyperlink> links;
    std::vector<std::string> table_rids;
    bool operator==(const Read&) const = default;
};

Read read(const std::string& part) {
    // Cut where the sheet scan cuts: the head ends where the sheet data would start (here, the
    // first element of the trailer).
    const std::string first_tail = "sheetProtection";
    // With a prefix the name is found behind "x:", so the loop walks back to the "<" that opens
    // the tag. A decoy standing before that tag therefore falls into the head. The part must
    // contain the name, or there is no position to walk back from.
    size_t cut = part.find(first_tail);
    while (part[cut] != '<') --cut;
    const Bytes head = as_bytes(part).first(cut), tail = as_bytes(part).subspan(cut);
    // The tail starts in the middle of the document and has no root tag. The namespace prefixes
    // declared on the root are therefore taken from the head and handed to each reader of the
    // tail.
    const auto px = structural::Prefixes::from_root(head);
    structural::RelMap rels;
    // Stands in for the sheet's relationships part. Only the hyperlink's rId1 needs a target, as
    // the table part reader returns the bare ids.
    rels["rId1"].target = "https://example.com";
    Read r;
    r.header = meta::scan_sheet_header(head);
    r.protection = meta::scan_protection(tail, px);
    r.filter = meta::scan_auto_filter(tail, px);
    r.validations = meta::scan_data_validations(tail, px);
    r.rules = meta::scan_conditional_formatting(tail, px);
    r.setup = meta::scan_page_setup(tail, px);
    r.margins = meta::scan_page_margins(tail, px);
    r.header_footer = meta::scan_header_footer(tail, px);
    r.merges = structural::scan_merges(tail, px);
    r.links = structural::scan_hyperlinks(tail, rels, px);
    r.table_rids = structural::scan_table_part_rids(tail, px);
    return r;
}

TEST(MetaSpellings, EverySpellingReadsLikePlain) {
    const std::string plain = HEAD + TAIL;
    const Read want = read(plain);
    // The plain read itself holds what the fixture says, so equal reads mean something.
    ASSERT_EQ(want.header.columns.size(), 2u);
    // ASSERT ends the test on failure, so the indexing below is reached only when the sizes
    // checked before it are right.
    ASSERT_TRUE(want.header.view && want.header.view->pane);
    ASSERT_EQ(want.rules.size(), 3u);
    ASSERT_EQ(want.rules[0].formulas, std::vector<std::string>{"5&6"});
    ASSERT_EQ(want.rules[1].color_scale->cfvos.size(), 2u);
    ASSERT_EQ(want.validations.size(), 1u);
    ASSERT_EQ(want.validations[0].formula2, "a<10");
    // The fixture writes a&lt;b, so this also shows that entities in attribute values are decoded.
    // The formulas and the header text show the same for element content.
    ASSERT_EQ(want.filter->columns.at(0).values, (std::vector<std::string>{"a<b", "c"}));
    ASSERT_EQ(want.header_footer->odd_header, "&CTitle");
    ASSERT_EQ(want.links.at(0).target, "https://example.com");
    ASSERT_EQ(want.table_rids, std::vector<std::string>{"rId2"});
    ASSERT_EQ(want.merges.size(), 1u);

    // Holds elements the readers look for, in places where they are not elements. Read by mistake,
    // the col would make a third column and the mergeCell a second merge. The instruction ends at
    // "?>", not at the "/>" inside it.
    const std::string decoy =
        "<!-- <cfRule type=\"bogus\"/><mergeCell ref=\"Z9\"/><col min=\"9\"/> --><?pi <pageSetup scale=\"1\"/>?>";
    // Look-alikes in other namespaces, by prefix and by a redeclared default namespace. A reader
    // going by local name alone would report merges at Z1 or Z2 and a fourth rule. The text ends
    // with </worksheet> because it replaces that tag.
    const std::string foreign =
        "<extLst><ext xmlns:x14=\"urn:x14\"><x14:conditionalFormatting><x14:cfRule type=\"bogus\"/>"
        "</x14:conditionalFormatting><x14:mergeCell ref=\"Z1\"/><mergeCell xmlns=\"urn:other\" ref=\"Z2\"/>"
        "</ext></extLst></worksheet>";
    // In the CDATA case formula2 is a<![CDATA[<]]>10, so the text before, inside and after the
    // section must be joined to give a<10. A raw ">" is legal in an attribute value, so a tag must
    // not be ended at the first one. Where decoys are combined with a prefix they go in last and
    // stay unprefixed.
    const struct {
        const char* name;
        std::string part;
    } cases[] = {
        {"white space", replace_all(replace_all(replace_all(plain, " ", "\r\n\t "), "=", " \t=\n"), "/>", "\n/>")},
        {"single quotes", replace_all(plain, "\"", "'")},
        {"explicit end tags", explicit_ends(plain)},
        {"prefixed main namespace", prefixed(plain, "x")},
        {"comments and pis", replace_all(plain, "><", ">" + decoy + "<")},
        {"cdata", replace_all(replace_all(replace_all(plain, "<formula>5&amp;6<", "<formula><![CDATA[5&6]]><"),
                                          "<formula2>a&lt;10<", "<formula2>a<![CDATA[<]]>10<"),
                              "<oddHeader>&amp;CTitle<", "<oddHeader><![CDATA[&CTitle]]><")},
        {"raw > in values", replace_all(plain, "x&gt;y", "x>y")},
        {"foreign look-alikes", replace_all(plain, "</worksheet>", foreign)},
        {"everything at once", replace_all(prefixed(explicit_ends(replace_all(replace_all(plain, "\"", "'"), " ", "\n\t")), "s"),
                                           "><", ">" + decoy + "<")},
    };
    // Fields are compared one by one with EXPECT, so a failure names both the reader and the
    // spelling, and the remaining cases still run.
    for (const auto& c : cases) {
        const Read got = read(c.part);
        EXPECT_EQ(got.header, want.header) << c.name;
        EXPECT_EQ(got.protection, want.protection) << c.name;
        EXPECT_EQ(got.filter, want.filter) << c.name;
        EXPECT_EQ(got.validations, want.validations) << c.name;
        EXPECT_EQ(got.rules, want.rules) << c.name;
        EXPECT_EQ(got.setup, want.setup) << c.name;
        EXPECT_EQ(got.margins, want.margins) << c.name;
        EXPECT_EQ(got.header_footer, want.header_footer) << c.name;
        EXPECT_EQ(got.merges, want.merges) << c.name;
        EXPECT_EQ(got.links, want.links) << c.name;
        EXPECT_EQ(got.table_rids, want.table_rids) << c.name;
    }
}

TEST(MetaSpellings, SidePartsReadLikePlain) {
    const std::string table = std::string("<table xmlns=\"") + MAIN +
        "\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:B3\"><tableColumns count=\"2\"><tableColumn id=\"1\" "
        "name=\"a&lt;b\"/><tableColumn id=\"2\" name=\"c\"/></tableColumns><tableStyleInfo name=\"S\"/></table>";
    // The rPh element holds phonetic text with a <t> of its own. The expected comment text is a&b,
    // so zz must not be added to it.
    const std::string comments = std::string("<comments xmlns=\"") + MAIN +
        "\"><authors><author>Ann</author></authors><commentList><comment ref=\"B2\" authorId=\"0\"><text><r><t>a&amp;b</t>"
        "</r><rPh sb=\"0\" eb=\"1\"><t>zz</t></rPh></text></comment></commentList></comments>";
    const auto want_table = structural::parse_table(as_bytes(table));
    const auto want_comments = structural::parse_comments(as_bytes(comments));
    ASSERT_TRUE(want_table && want_table->columns.size() == 2);
    ASSERT_EQ(want_comments.comments.at(0).text, "a&b");
    ASSERT_EQ(want_comments.authors, std::vector<std::string>{"Ann"});
    const std::string decoy = "<!--<tableColumn name=\"no\"/><comment ref=\"Z9\"/><t>no</t>--><?pi x?>";
    // The spellings are plain function pointers, to which only lambdas without captures convert.
    // Whatever a lambda inserts must therefore be written inside it.
    for (const auto& [name, spell] : std::vector<std::pair<const char*, std::string (*)(const std::string&)>>{
             {"white space", [](const std::string& s) { return replace_all(replace_all(s, " ", "\n\t"), "/>", " />"); }},
             {"quotes", [](const std::string& s) { return replace_all(s, "\"", "'"); }},
             {"end tags", [](const std::string& s) { return explicit_ends(s); }},
             {"prefix", [](const std::string& s) { return prefixed(s, "x"); }},
             {"comments", [](const std::string& s) { return replace_all(s, "><", "><!--<t>no</t><comment ref=\"Z9\"/>--><?pi x?><"); }},
         }) {
        // These parsers take the whole part, root tag included, so nothing is cut and no prefixes
        // are passed. Each spelling is applied to both parts.
        EXPECT_EQ(structural::parse_table(as_bytes(spell(table))), want_table) << name;
        EXPECT_EQ(structural::parse_comments(as_bytes(spell(comments))), want_comments) << name;
    }
    (void)decoy;
}

}  // namespace
