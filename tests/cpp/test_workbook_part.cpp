#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "structure_oracle.hpp"
#include "turbo/passes/passes.hpp"
#include "turbo/structural/sst.hpp"
#include "turbo/structural/workbook.hpp"
#include "turbo/zipmin/zipmin.hpp"

using namespace tavro::turbo;
using tavro::as_bytes;
using tavro::as_text;
using structural::DefinedName;
using structural::DefinedNameKind;
using structural::RelKind;

namespace {

std::string rels_xml(std::string_view body) {
    return std::string(R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)") +
           std::string(body) + "</Relationships>";
}

constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string rel(std::string_view id, std::string_view tail, std::string_view target, std::string_view extra = "") {
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(REL_NS) + std::string(tail) +
           "\" Target=\"" + std::string(target) + "\"" + std::string(extra) + "/>";
}

std::string workbook_xml(std::string_view sheets, std::string_view names = "") {
    return std::string(R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                       R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)") +
           std::string(sheets) + std::string(names) + "</workbook>";
}

}  // namespace

namespace tavro::turbo::structural {
void PrintTo(const DefinedName& d, std::ostream* os) {
    *os << "{name=" << d.name << " value=" << d.value << " reserved=" << d.reserved.value_or("-")
        << " scope=" << (d.scope ? std::to_string(*d.scope) : "-") << " hidden=" << d.hidden
        << " external=" << d.external << " kind=" << to_string(d.kind) << "}";
}
}  // namespace tavro::turbo::structural

namespace {

// The kinds real producers' relationship types must come out as.
RelKind kind_of_tail(const std::string& tail) {
    static const std::map<std::string, RelKind> kinds = {
        {"/hyperlink", RelKind::Hyperlink}, {"/table", RelKind::Table},       {"/comments", RelKind::Comments},
        {"/worksheet", RelKind::Worksheet}, {"/chartsheet", RelKind::Chartsheet}, {"/drawing", RelKind::Drawing},
        {"/chart", RelKind::Chart},         {"/image", RelKind::Image},
    };
    const auto it = kinds.find(tail);
    return it == kinds.end() ? RelKind::Other : it->second;
}

}  // namespace

TEST(Relationships, KindFromTypeEnding) {
    struct Case {
        std::string_view tail;
        RelKind kind;
    };
    const Case cases[] = {
        {"/hyperlink", RelKind::Hyperlink},
        {"/table", RelKind::Table},
        {"/comments", RelKind::Comments},
        {"/worksheet", RelKind::Worksheet},
        {"/chartsheet", RelKind::Chartsheet},
        {"/drawing", RelKind::Drawing},
        {"/chart", RelKind::Chart},
        {"/image", RelKind::Image},
        {"/pivotTable", RelKind::PivotTable},
        {"/pivotCacheDefinition", RelKind::PivotCacheDef},
        {"/vbaProject", RelKind::VbaProject},
        {"/threadedComment", RelKind::ThreadedComment},
        {"/person", RelKind::Person},
        {"/Worksheet", RelKind::Other},  // case-sensitive
        {"/vmlDrawing", RelKind::Other},
        {"/officeDocument", RelKind::Other},
        {"/styles", RelKind::Other},
        {"/sharedStrings", RelKind::Other},
        {"/pivotCacheRecords", RelKind::Other},
        {"/worksheet/", RelKind::Other},
    };
    for (const auto& c : cases) {
        const auto m = structural::parse_rels(as_bytes(rels_xml(rel("rId1", c.tail, "x.xml"))));
        ASSERT_EQ(m.size(), 1u) << c.tail;
        EXPECT_EQ(m.at("rId1").kind, c.kind) << c.tail;
    }
    EXPECT_EQ(structural::to_string(RelKind::PivotCacheDef), "PivotCacheDef");
    EXPECT_EQ(structural::to_string(RelKind::Other), "Other");
}

TEST(Relationships, AttributesAndDegradedElements) {
    const std::string xml = rels_xml(
        rel("rId1", "/hyperlink", "https://x.test/?a=1&amp;b=2", R"( TargetMode="External")") +
        rel("rId2", "/hyperlink", "https://y.test", R"( TargetMode="external")") +  // lower case: not external
        R"(<Relationship Id="rId3" Target="noType.xml"/>)" +                      // no Type: still listed
        R"(<Relationship Id="rId4" Type="x/worksheet"/>)" +                       // no Target: dropped
        R"(<Relationship Type="x/worksheet" Target="noId.xml"/>)" +               // no Id: dropped
        rel("rId5", "/worksheet", "first.xml") + rel("rId5", "/table", "second.xml") +  // last wins
        rel("a&amp;b", "/image", "a&amp;b.png") +
        R"(<Relationship Id="rId6" Type="x/&amp;/table" Target="t.xml"/>)" +     // Type compared raw
        R"(<r:Relationship Id="rId7" Type="x/chart" Target="c.xml"/>)" +          // any prefix
        R"(<Relationship Id="rId8" Target='single.xml'/>)");  // single quotes
    const auto m = structural::parse_rels(as_bytes(xml));
    using R = structural::RelInfo;
    EXPECT_EQ(m.at("rId1"), (R{"https://x.test/?a=1&b=2", RelKind::Hyperlink, true}));
    EXPECT_EQ(m.at("rId2"), (R{"https://y.test", RelKind::Hyperlink, false}));
    EXPECT_EQ(m.at("rId3"), (R{"noType.xml", RelKind::Other, false}));
    EXPECT_EQ(m.at("rId5"), (R{"second.xml", RelKind::Table, false}));
    EXPECT_EQ(m.at("a&b"), (R{"a&b.png", RelKind::Image, false}));
    EXPECT_EQ(m.at("rId6").kind, RelKind::Table);
    EXPECT_EQ(m.at("rId7").kind, RelKind::Chart);
    EXPECT_FALSE(m.contains("rId4"));
    EXPECT_EQ(m.at("rId8").target, "single.xml");
    EXPECT_EQ(m.size(), 8u);

    // Empty, unrelated and truncated parts.
    EXPECT_TRUE(structural::parse_rels({}).empty());
    EXPECT_TRUE(structural::parse_rels(as_bytes("<Relationships/>")).empty());
    const auto cut = structural::parse_rels(as_bytes(R"(<Relationships><Relationship Id="r1" Target="a.xml")"));
    EXPECT_EQ(cut.at("r1").target, "a.xml");  // a tag without '>' is read to the end
    EXPECT_TRUE(structural::parse_rels(as_bytes(R"(<Relationship Id="r1" Target="a.xml)")).empty());
}

// Relationships keep the order their part lists them, whatever their ids sort as and whatever the
// hash seed of the run: "the first relationship of a kind" is the first one written.
TEST(Relationships, DocumentOrder) {
    using R = structural::RelInfo;
    const auto m = structural::parse_rels(as_bytes(rels_xml(
        rel("rId9", "/threadedComment", "nine.xml") + rel("rId10", "/threadedComment", "ten.xml") +
        rel("rId1", "/image", "img.png") + rel("rId2", "/threadedComment", "two.xml"))));
    std::vector<std::string> ids;
    for (const auto& [id, info] : m) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"rId9", "rId10", "rId1", "rId2"}));
    const R* first = passes::first_rel_of_kind(m, RelKind::ThreadedComment);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->target, "nine.xml");
    EXPECT_EQ(passes::first_rel_of_kind(m, RelKind::Image)->target, "img.png");
    EXPECT_EQ(passes::first_rel_of_kind(m, RelKind::Table), nullptr);
    EXPECT_FALSE(passes::has_rel_of_kind(m, RelKind::Table));

    // A repeated id keeps its last value at the place of its last occurrence: the survivor is the
    // relationship written later, so a first-of-kind search must not see it at the earlier place.
    const auto dup = structural::parse_rels(as_bytes(rels_xml(
        rel("rId1", "/image", "a.png") + rel("rId2", "/vbaProject", "vba.bin") + rel("rId3", "/table", "t.xml") +
        rel("rId1", "/vbaProject", "late.bin") + rel("rId3", "/table", "t2.xml") + rel("rId4", "/image", "b.png"))));
    ids.clear();
    for (const auto& [id, info] : dup) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"rId2", "rId1", "rId3", "rId4"}));
    EXPECT_EQ(dup.at("rId1"), (R{"late.bin", RelKind::VbaProject, false}));
    EXPECT_EQ(dup.find("rId3")->second.target, "t2.xml");
    EXPECT_EQ(passes::first_rel_of_kind(dup, RelKind::VbaProject)->target, "vba.bin");
    EXPECT_EQ(passes::first_rel_of_kind(dup, RelKind::Image)->target, "b.png");
    EXPECT_EQ(dup.find("rId9"), dup.end());
    EXPECT_THROW((void)dup.at("rId9"), std::out_of_range);

    // Built by hand: a new id goes last, a known one keeps its place and takes the new value.
    structural::RelMap hand;
    hand["b"] = {"1.xml", RelKind::Table, false};
    hand.insert_or_assign("a", {"2.xml", RelKind::Table, false});
    hand.insert_or_assign("b", {"3.xml", RelKind::Image, true});
    ASSERT_EQ(hand.size(), 2u);
    EXPECT_EQ(hand.begin()->first, "b");
    EXPECT_EQ(hand.at("b"), (R{"3.xml", RelKind::Image, true}));
    EXPECT_EQ(passes::first_rel_of_kind(hand, RelKind::Table)->target, "2.xml");
}

TEST(Relationships, ResolveZipPath) {
    struct Case {
        std::string_view base, target, want;
    };
    const Case cases[] = {
        {"xl/worksheets", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
        {"xl/", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl", "./a//b", "xl/a/b"},
        {"xl", "../../a", "a"},
        {"xl", "/xl/media/image1.png", "xl/media/image1.png"},
        {"xl", "/", ""},
        {"xl", "", "xl"},
        {"/xl//worksheets/", "", "xl/worksheets"},
        {"xl", "/xl/../a", "xl/../a"},  // package-absolute targets are taken as written
        {"xl/./x", "a", "xl/./x/a"},    // the base is not normalised
        {"", "a/../../b", "b"},
        {"xl/drawings", "../media/../charts/chart1.xml", "xl/charts/chart1.xml"},
        {"xl", "a/", "xl/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(structural::resolve_zip_path(c.base, c.target), c.want) << c.base << " + " << c.target;
}

TEST(WorkbookPart, Sheets) {
    const auto [sheets, names] = structural::parse_workbook(as_bytes(workbook_xml(
        R"(<sheets><sheet name="A" sheetId="1" r:id="rId1"/>)"
        R"(<sheet name="R&amp;D" sheetId="2" state="hidden" r:id="rId&amp;2"/>)"
        R"(<sheet name="V" state="veryHidden" r:id="rId3"/>)"
        R"(<sheet name="Cap" state="Hidden" r:id="rId4"/>)"
        R"(<sheet name="NoRel" state="visible"/>)"
        R"(<sheet sheetId="9" r:id="rId9"/>)"  // no name: left out
        R"(<x:sheet name="Prefixed" r:id="rId5"/>)"
        R"(</sheets><sheet name="After" r:id="rId6"/>)")));
    using S = structural::SheetMeta;
    const std::vector<S> want = {
        {"A", "rId1", false, 0},      {"R&D", "rId&amp;2", false, 1}, {"V", "rId3", false, 2},
        {"Cap", "rId4", false, 0},    {"NoRel", std::nullopt, false, 0}, {"Prefixed", "rId5", false, 0},
    };
    EXPECT_EQ(sheets, want);
    EXPECT_TRUE(names.empty());

    EXPECT_TRUE(structural::parse_workbook(as_bytes(workbook_xml(R"(<sheet name="Loose"/>)"))).first.empty());
    EXPECT_TRUE(structural::parse_workbook({}).first.empty());
    // Truncated inside a tag: the tag is read to the end and the list ends there.
    const auto cut = structural::parse_workbook(as_bytes(R"(<sheets><sheet name="A"/><sheet name="B" r:id="r2")")).first;
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].name, "B");
    EXPECT_EQ(cut[1].rel_id, "r2");
}

TEST(WorkbookPart, DefinedNames) {
    struct Case {
        std::string_view xml;  // one definedName element
        DefinedName want;
    };
    using K = DefinedNameKind;
    const Case cases[] = {
        {R"(<definedName name="_xlnm.Print_Area" localSheetId="0">Sheet1!$A$1:$B$3</definedName>)",
         {"_xlnm.Print_Area", "Sheet1!$A$1:$B$3", "Print_Area", 0, false, false, K::Range}},
        {R"(<definedName name="_xlnm._FilterDatabase" localSheetId="+2" hidden="1">'My Sheet'!A1</definedName>)",
         {"_xlnm._FilterDatabase", "'My Sheet'!A1", "_FilterDatabase", 2, true, false, K::Range}},
        {R"(<definedName name="_xlnm.print_area">A1</definedName>)", {"_xlnm.print_area", "A1", std::nullopt, std::nullopt, false, false, K::Range}},
        {R"(<definedName name="Print_Area" hidden="TRUE">A1</definedName>)", {"Print_Area", "A1", std::nullopt, std::nullopt, false, false, K::Range}},
        {R"(<definedName name="h" hidden="true">1</definedName>)", {"h", "1", std::nullopt, std::nullopt, true, false, K::Constant}},
        {R"(<definedName name="ext">[1]Sheet1!$A$1</definedName>)", {"ext", "[1]Sheet1!$A$1", std::nullopt, std::nullopt, false, true, K::Range}},
        {R"(<definedName name="notext">[a]Sheet1!$A$1</definedName>)", {"notext", "[a]Sheet1!$A$1", std::nullopt, std::nullopt, false, false, K::Range}},
        {R"(<definedName name="n"> 12 </definedName>)", {"n", " 12 ", std::nullopt, std::nullopt, false, false, K::Constant}},
        {R"(<definedName name="q">"a&amp;b"</definedName>)", {"q", "\"a&b\"", std::nullopt, std::nullopt, false, false, K::Constant}},
        {R"(<definedName name="f">false</definedName>)", {"f", "false", std::nullopt, std::nullopt, false, false, K::Constant}},
        {R"(<definedName name="s">SUM(A1:A3)</definedName>)", {"s", "SUM(A1:A3)", std::nullopt, std::nullopt, false, false, K::Formula}},
        {R"(<definedName name="col">Data!A:A</definedName>)", {"col", "Data!A:A", std::nullopt, std::nullopt, false, false, K::Formula}},
        {R"(<definedName name="col1">Sheet1!A:A</definedName>)", {"col1", "Sheet1!A:A", std::nullopt, std::nullopt, false, false, K::Range}},
        {R"(<definedName name="r">#REF!</definedName>)", {"r", "#REF!", std::nullopt, std::nullopt, false, false, K::Formula}},
        {R"(<definedName name="r2">Sheet1!#REF!</definedName>)", {"r2", "Sheet1!#REF!", std::nullopt, std::nullopt, false, false, K::Formula}},
        {R"(<definedName name="e"></definedName>)", {"e", "", std::nullopt, std::nullopt, false, false, K::Formula}},
        {R"(<definedName name="sc"/>)", {"sc", "", std::nullopt, std::nullopt, false, false, K::Formula}},
        {R"(<definedName localSheetId="-1">x</definedName>)", {"", "x", std::nullopt, std::nullopt, false, false, K::Formula}},
        {R"(<definedName name="a" localSheetId="">1e5</definedName>)", {"a", "1e5", std::nullopt, std::nullopt, false, false, K::Constant}},
        {R"(<definedName name="b" localSheetId="1x">-inf</definedName>)", {"b", "-inf", std::nullopt, std::nullopt, false, false, K::Constant}},
        {R"(<definedName name="c" localSheetId="4294967296">.5</definedName>)", {"c", ".5", std::nullopt, std::nullopt, false, false, K::Constant}},
        {R"(<definedName name="d" localSheetId="4294967295">1e</definedName>)", {"d", "1e", std::nullopt, 4294967295u, false, false, K::Range}},
        {R"(<definedName name="p">A1+1</definedName>)", {"p", "A1+1", std::nullopt, std::nullopt, false, false, K::Formula}},
        {R"(<definedName name="u">A1&amp;B1</definedName>)", {"u", "A1&B1", std::nullopt, std::nullopt, false, false, K::Formula}},
        {R"(<definedName name="w">&#160;7&#12288;</definedName>)", {"w", "\xC2\xA0" "7\xE3\x80\x80", std::nullopt, std::nullopt, false, false, K::Constant}},
        {R"(<definedName name="nan">NaN</definedName>)", {"nan", "NaN", std::nullopt, std::nullopt, false, false, K::Constant}},
    };
    for (const auto& c : cases) {
        const auto names = structural::parse_workbook(
            as_bytes(workbook_xml("<sheets/>", "<definedNames>" + std::string(c.xml) + "</definedNames>"))).second;
        ASSERT_EQ(names.size(), 1u) << c.xml;
        EXPECT_EQ(names[0], c.want) << c.xml;
    }
    EXPECT_EQ(structural::to_string(K::Constant), "constant");
}

TEST(WorkbookPart, DefinedNamesRegion) {
    // Outside <definedNames> nothing is read; a start tag cut by the region's end is read up to it.
    const auto names = structural::parse_workbook(as_bytes(workbook_xml(
        "", R"(<definedName name="before">1</definedName><definedNames><definedName name="in">2</definedName>)"
            R"(</definedNames><definedName name="after">3</definedName>)"))).second;
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].name, "in");
    const auto cut = structural::parse_workbook(as_bytes(R"(<definedNames><definedName name="x">A1</definedName><definedName name="y")")).second;
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].name, "y");
    EXPECT_EQ(cut[1].value, "");
    const auto open = structural::parse_workbook(as_bytes(R"(<definedNames><definedName name="z">Sheet1!$A$1)")).second;
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value, "Sheet1!$A$1");
    EXPECT_TRUE(structural::parse_workbook(as_bytes(workbook_xml("<sheets/>"))).second.empty());
}

// Real files: what ElementTree and openpyxl read from them (the oracle) is what we read.
TEST(WorkbookPart, RealFilesAgreeWithOracle) {
    const auto files = structure_oracle::files();
    ASSERT_GE(files.size(), 5u);
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const auto pkg = structure_oracle::bytes_of(file);
        ASSERT_FALSE(pkg.empty());
        auto wb = zipmin::read_entry(pkg, "xl/workbook.xml");
        ASSERT_TRUE(wb && *wb);
        const auto [sheets, names] = structural::parse_workbook(**wb);

        const auto want_sheets = structure_oracle::of_kind(file, "sheet");
        ASSERT_EQ(sheets.size(), want_sheets.size());
        for (size_t i = 0; i < sheets.size(); ++i) {
            EXPECT_EQ(sheets[i].name, want_sheets[i][2]);
            EXPECT_EQ(std::to_string(sheets[i].state), want_sheets[i][3]);
            EXPECT_EQ(sheets[i].rel_id, want_sheets[i][4]);
        }
        const auto want_names = structure_oracle::of_kind(file, "dname");
        ASSERT_EQ(names.size(), want_names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(names[i].name, want_names[i][2]);
            EXPECT_EQ(names[i].scope ? std::to_string(*names[i].scope) : "-", want_names[i][3]);
            EXPECT_EQ(names[i].hidden, want_names[i][4] == "1");
            EXPECT_EQ(names[i].value, want_names[i][5]);
        }

        // Every relationships part: same ids, targets and external flags; every internal target
        // resolves to an entry that exists in the package.
        std::set<std::string> entries;
        for (const auto& e : structure_oracle::of_kind(file, "entry")) entries.insert(e[2]);
        std::map<std::string, std::vector<structure_oracle::Record>> by_part;
        for (const auto& r : structure_oracle::of_kind(file, "rel")) by_part[r[1]].push_back(r);
        for (const auto& [part, want] : by_part) {
            SCOPED_TRACE(part);
            auto bytes = zipmin::read_entry(pkg, part);
            ASSERT_TRUE(bytes && *bytes);
            const auto rels = structural::parse_rels(**bytes);
            ASSERT_EQ(rels.size(), want.size());
            const std::string folder = part.substr(0, part.find("_rels/"));
            for (const auto& r : want) {
                const auto it = rels.find(r[2]);
                ASSERT_NE(it, rels.end()) << r[2];
                EXPECT_EQ(it->second.target, r[3]);
                EXPECT_EQ(it->second.external, r[5] == "1");
                EXPECT_EQ(it->second.kind, kind_of_tail(r[4])) << r[4];
                if (!it->second.external) {
                    EXPECT_TRUE(entries.contains(structural::resolve_zip_path(folder, it->second.target)))
                        << it->second.target;
                }
            }
        }
        for (const auto& p : structure_oracle::of_kind(file, "part")) {
            std::string rid;
            for (const auto& s : want_sheets)
                if (s[2] == p[1]) rid = s[4];
            const auto rels = structural::parse_rels(**zipmin::read_entry(pkg, "xl/_rels/workbook.xml.rels"));
            EXPECT_EQ(structural::resolve_zip_path("xl", rels.at(rid).target), p[2]);
        }

        // Shared strings: openpyxl's reader gives the same list.
        const auto want_sst = structure_oracle::of_kind(file, "sst");
        auto sst_part = zipmin::read_entry(pkg, "xl/sharedStrings.xml");
        ASSERT_TRUE(sst_part);
        if (!*sst_part) continue;
        const auto arena = structural::parse_shared_strings(**sst_part);
        ASSERT_EQ(std::to_string(arena.count()), structure_oracle::of_kind(file, "nsst").at(0)[1]);
        for (size_t i = 0; i < want_sst.size(); ++i) EXPECT_EQ(arena.get(i), want_sst[i][2]) << i;
    }
}

// The same workbook, relationships and shared strings in every spelling XML allows read the same.
TEST(WorkbookPart, EverySpellingReadsLikePlain) {
    constexpr std::string_view MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    constexpr std::string_view REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    auto wb = [&](std::string_view root_open, std::string_view body, std::string_view root_close) {
        return std::string(root_open) + std::string(body) + std::string(root_close);
    };
    const std::string plain_root = "<workbook xmlns=\"" + std::string(MAIN) + "\" xmlns:r=\"" + std::string(REL) + "\">";
    const std::string plain = wb(plain_root,
        R"(<sheets><sheet name="First" sheetId="1" r:id="rId2"/><sheet name="Second" sheetId="2" r:id="rId1"/></sheets>)"
        R"(<definedNames><definedName name="N" localSheetId="0">First!$A$1</definedName></definedNames>)",
        "</workbook>");
    const std::string spellings[] = {
        // White space after the name, around '=', before "/>", single quotes.
        wb(plain_root,
           "<sheets\n><sheet name=\"First\" sheetId=\"1\"\n\tr:id=\"rId2\"/><sheet\tname = 'Second' sheetId='2' r:id='rId1' />"
           "</sheets ><definedNames><definedName\r\n name='N' localSheetId='0'>First!$A$1</definedName></definedNames>",
           "</workbook>"),
        // Another prefix for the relationships namespace, a prefixed main namespace, comments, a
        // processing instruction, CDATA.
        wb("\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><x:workbook xmlns:x=\"" + std::string(MAIN) +
               "\" xmlns:rel=\"" + std::string(REL) + "\">",
           "<x:sheets><!-- <x:sheet name=\"Ghost\" rel:id=\"rId9\"/> --><x:sheet name=\"First\" sheetId=\"1\" rel:id=\"rId2\"/>"
           "<?pi <x:sheet name=\"Ghost2\"/>?><x:sheet name=\"Second\" sheetId=\"2\" rel:id=\"rId1\"/></x:sheets>"
           "<x:definedNames><x:definedName name=\"N\" localSheetId=\"0\"><![CDATA[First!$A$1]]></x:definedName></x:definedNames>",
           "</x:workbook>"),
    };
    const auto want = structural::parse_workbook(as_bytes(plain));
    ASSERT_EQ(want.first.size(), 2u);
    EXPECT_EQ(want.first[0].rel_id, "rId2");
    for (const auto& s : spellings) {
        SCOPED_TRACE(s);
        const auto got = structural::parse_workbook(as_bytes(s));
        EXPECT_EQ(got.first, want.first);
        ASSERT_EQ(got.second.size(), 1u);
        EXPECT_EQ(got.second[0].name, "N");
        EXPECT_EQ(got.second[0].value, "First!$A$1");
        EXPECT_EQ(got.second[0].scope, 0u);
    }

    // A raw '>' in a sheet name is a character of the name.
    const auto gt = structural::parse_workbook(as_bytes(wb(plain_root, R"(<sheets><sheet name="Fi>rst" r:id="rId2"/></sheets>)", "</workbook>")));
    ASSERT_EQ(gt.first.size(), 1u);
    EXPECT_EQ(gt.first[0].name, "Fi>rst");
    EXPECT_EQ(gt.first[0].rel_id, "rId2");
    // An `id` of another namespace is not the relationship id.
    const auto foreign = structural::parse_workbook(as_bytes(wb(
        "<workbook xmlns=\"" + std::string(MAIN) + "\" xmlns:o=\"urn:other\">", R"(<sheets><sheet name="A" o:id="rId2"/></sheets>)", "</workbook>")));
    ASSERT_EQ(foreign.first.size(), 1u);
    EXPECT_EQ(foreign.first[0].rel_id, std::nullopt);

    // Relationships and shared strings.
    const std::string rels_plain = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                                   R"(<Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
    const std::string rels_spelled = "<?xml version='1.0'?>\n<p:Relationships xmlns:p='http://schemas.openxmlformats.org/package/2006/relationships'>"
                                     "<!-- <p:Relationship Id='rId1' Target='ghost.xml'/> -->"
                                     "<p:Relationship\n Target = 'worksheets/sheet1.xml'\tType='x/worksheet' Id='rId1'\n/></p:Relationships>";
    EXPECT_EQ(structural::parse_rels(as_bytes(rels_spelled)).at("rId1"), structural::parse_rels(as_bytes(rels_plain)).at("rId1"));
    EXPECT_EQ(structural::parse_rels(as_bytes(rels_spelled)).size(), 1u);

    auto strings = [](std::string_view xml) {
        const auto a = structural::parse_shared_strings(as_bytes(xml));
        std::vector<std::string> out;
        for (size_t i = 0; i < a.count(); ++i) out.emplace_back(*a.get(i));
        return out;
    };
    const std::vector<std::string> sst_want = {"a<b & c", "", "rich run"};
    EXPECT_EQ(strings("<sst xmlns=\"" + std::string(MAIN) + "\"><si><t>a&lt;b &amp; c</t></si><si/><si><r><t>rich </t></r><r><t>run</t></r></si></sst>"), sst_want);
    EXPECT_EQ(strings("<s:sst xmlns:s=\"" + std::string(MAIN) + "\"><s:si><s:t><![CDATA[a<b & c]]></s:t></s:si><!-- <s:si><s:t>ghost</s:t></s:si> -->"
                      "<s:si\n/><s:si\t><s:r><s:t xml:space='preserve'>rich </s:t></s:r><?pi?><s:r><s:t>run</s:t></s:r></s:si ></s:sst>"),
              sst_want);
    // An item of another namespace is not ours.
    EXPECT_EQ(strings("<sst xmlns=\"" + std::string(MAIN) + "\" xmlns:o=\"urn:other\"><o:si><o:t>no</o:t></o:si><si><t>yes</t></si></sst>"),
              std::vector<std::string>{"yes"});
}

// A part that must be XML and is not is a Format error naming the part; UTF-16 and a byte-order
// mark are read as the plain UTF-8 part.
TEST(XmlPart, NonXmlIsAFormatErrorAndEncodingsAreNormalised) {
    auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const std::string ff(10240, '\xFF');
    const std::string binary = [] {
        std::string b;
        for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
        return b;
    }();
    for (const std::string& garbage : {ff, binary, std::string("this part is not XML\n"), std::string(), std::string(" \n"),
                                       std::string("</workbook>"), std::string("<![CDATA[x]]><a/>")}) {
        const auto r = zipmin::as_xml_part("xl/workbook.xml", bytes(garbage));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, error::TurboError::Kind::Format);
        EXPECT_EQ(r.error().message, "part xl/workbook.xml is not XML");
    }
    // XML, and XML cut short inside its prolog or root start tag, is handed on.
    for (std::string_view ok : {"<a/>", "<?xml version=\"1.0\"?>\n<!-- c --><a>", "<?xml vers", "<workbook xmlns=\"x"}) {
        const auto r = zipmin::as_xml_part("p", bytes(ok));
        ASSERT_TRUE(r.has_value()) << ok;
        EXPECT_EQ(std::string(r->begin(), r->end()), ok);
    }
    const std::string plain = "<a b=\"\xC3\xA9\"/>";
    const std::string bom = "\xEF\xBB\xBF" + plain;
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (char c : std::string("<a b=\"")) le += std::string{c, '\0'}, be += std::string{'\0', c};
    le += "\xE9"; le += '\0'; be += '\0'; be += "\xE9";
    for (char c : std::string("\"/>")) le += std::string{c, '\0'}, be += std::string{'\0', c};
    for (const std::string& enc : {bom, le, be}) {
        const auto r = zipmin::as_xml_part("p", bytes(enc));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(std::string(r->begin(), r->end()), plain);
    }
}
