// Chart parts, and the loading of a sheet's charts and pictures through its drawings.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <limits>

#include <string>
#include <vector>

#include "turbo/structural/charts.hpp"

using namespace tavro::turbo;
using namespace tavro::turbo::structural;
using tavro::as_bytes;
using tavro::Bytes;
using tavro::as_text;

namespace {

Bytes b(const std::string& s) { return as_bytes(s); }

// Builds a whole chart part around the pieces a test varies. `before_plot` and `after` become
// children of `c:chart` ahead of and behind the plot area, so a test can place a title on either
// side of it. An empty `plot` leaves out `c:plotArea` altogether instead of writing an empty one,
// so a test that wants a plot area without series must still pass some markup, such as
// `group("barChart", "")`.
std::string chart_xml(const std::string& before_plot, const std::string& plot, const std::string& after = "") {
    return R"(<?xml version="1.0"?><c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
           R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart>)" +
           before_plot + (plot.empty() ? "" : "<c:plotArea><c:layout/>" + plot + "</c:plotArea>") + after +
           "</c:chart></c:chartSpace>";
}

// Puts the given runs into a single paragraph. A test that needs several paragraphs has to spell
// out the title itself, as the "A" and "B&C" case in Titles does.
std::string rich_title(const std::string& runs) {
    return "<c:title><c:tx><c:rich><a:bodyPr/><a:p>" + runs + "</a:p></c:rich></c:tx><c:overlay val=\"0\"/></c:title>";
}
// The text goes in unescaped, so a caller passes `B&amp;C` to mean "B&C" and can also put raw
// markup inside the run.
std::string run(const std::string& t) { return "<a:r><a:rPr lang=\"en-US\"/><a:t>" + t + "</a:t></a:r>"; }

// The declared count stays at 9 however many points follow. Cases that expect two or three texts,
// or no cache at all, therefore also show that the result is sized by the points present and not
// by `c:ptCount`.
std::string str_cache(const std::string& pts) { return "<c:strCache><c:ptCount val=\"9\"/>" + pts + "</c:strCache>"; }
std::string num_cache(const std::string& pts) {
    return "<c:numCache><c:formatCode>General</c:formatCode>" + pts + "</c:numCache>";
}
// The index is text and not a number so that the cache cases can pass unreadable ones such as `x`
// or a `0` with a leading space.
std::string pt(const std::string& idx, const std::string& v) {
    return "<c:pt idx=\"" + idx + "\"><c:v>" + v + "</c:v></c:pt>";
}
// Each series built here carries the same `idx` and `order` of 0, so the order expected of several
// series can come from nothing but their place in the document.
std::string ser(const std::string& body) { return "<c:ser><c:idx val=\"0\"/><c:order val=\"0\"/>" + body + "</c:ser>"; }
// The same `barDir` and `axId` children are written whatever the group's name is, so they stand in
// pie or stock groups too and must not influence the kind that is read.
std::string group(const std::string& name, const std::string& series) {
    return "<c:" + name + "><c:barDir val=\"col\"/>" + series + "<c:axId val=\"1\"/></c:" + name + ">";
}
// An empty title drops the whole `c:title` element, which gives an untitled axis and not an axis
// titled with empty text.
std::string axis(const std::string& name, const std::string& title) {
    return "<c:" + name + "><c:axId val=\"1\"/>" + (title.empty() ? "" : rich_title(run(title))) + "</c:" + name + ">";
}

// Sheet 3, the part name and anchor kind 2 are fixed markers. They do not occur in the XML, so
// finding them in the result, as Titles checks, shows that the arguments were carried over.
ChartMeta parse(const std::string& xml) { return parse_chart(b(xml), 3, "xl/charts/chart1.xml", ChartAnchor{2, {}, {}}); }

// Turns the kinds into comparable text: a known kind becomes its enum number, while `Other` keeps
// the element name behind `other:`. The expected lists therefore depend on the enum's numbering;
// reordering `ChartType::Kind` changes them even when parsing stays the same.
std::vector<std::string> types_of(const ChartMeta& c) {
    std::vector<std::string> out;
    for (const auto& t : c.chart_types) out.push_back(t.kind == ChartType::Kind::Other ? "other:" + t.other
                                                                                        : std::to_string(int(t.kind)));
    return out;
}

using Strs = std::vector<std::string>;
using Nums = std::vector<double>;

}  // namespace

// Covers where a chart title may come from and how its text is put together. Each case expects
// either the exact text or `nullopt`, so an empty string would not pass for a missing title.
TEST(Charts, Titles) {
    struct Case {
        const char* what;
        std::string xml;
        std::optional<std::string> want;
    };
    // A bar group without series is enough here: it makes the plot area exist, which gives the
    // title cases a boundary to stand before or after.
    const std::string plot = group("barChart", "");
    const std::vector<Case> cases = {
        {"two runs join", chart_xml(rich_title(run("Sales") + run("2024")), plot), "Sales2024"},
        {"paragraphs join without separator",
         chart_xml("<c:title><c:tx><c:rich><a:p>" + run("A") + "</a:p><a:p>" + run("B&amp;C") + "</a:p></c:rich></c:tx></c:title>",
                   plot),
         "AB&C"},
        {"a title from a cell gives its reference, not the cached text",
         chart_xml("<c:title><c:tx><c:strRef><c:f>Sheet1!$A$1</c:f>" + str_cache(pt("0", "Cached")) +
                       "</c:strRef></c:tx></c:title>",
                   plot),
         "Sheet1!$A$1"},
        {"a title after the plot area is not the chart's", chart_xml("", plot, "<c:legend>" + rich_title(run("L")) + "</c:legend>"),
         std::nullopt},
        {"no title at all", chart_xml("<c:autoTitleDeleted val=\"1\"/>", plot), std::nullopt},
        {"phonetic runs are skipped",
         chart_xml("<c:title><c:tx><c:rich><a:p><a:r><a:t>漢字</a:t></a:r></a:p></c:rich></c:tx>"
                   "<c:rPh><c:t>かんじ</c:t></c:rPh></c:title>",
                   plot),
         "漢字"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.xml).title, c.want) << c.what;

    // Without a plot area: no kinds, series or axes, but the title is still read.
    const auto bare = parse(chart_xml(rich_title(run("Only")), ""));
    EXPECT_EQ(bare.title, "Only");
    EXPECT_TRUE(bare.chart_types.empty());
    EXPECT_TRUE(bare.series.empty());
    EXPECT_EQ(bare.x_axis_title, std::nullopt);
    EXPECT_EQ(bare.part, "xl/charts/chart1.xml");
    // Sheet, part and anchor come from the `parse` helper's arguments, so they are filled in even
    // for a chart that has nothing to plot.
    EXPECT_EQ(bare.sheet, 3u);
    EXPECT_EQ(bare.anchor.kind, 2u);
}

// Checks that groups and series from several groups end up in flat lists in the order they are
// written, and that the two ways of naming a series stay distinguishable: literal text gets the
// prefix `lit:`, while a cell name gives its reference plus the cached text.
TEST(Charts, KindsAndSeriesInDocumentOrder) {
    const std::string s1 = ser("<c:tx><c:v>Q1</c:v></c:tx><c:val><c:numRef><c:f>S!$B$2:$B$3</c:f>" +
                               num_cache(pt("0", "1") + pt("1", "2.5")) + "</c:numRef></c:val>");
    const std::string s2 = ser("<c:tx><c:strRef><c:f>S!$C$1</c:f>" + str_cache(pt("0", "Two")) +
                               "</c:strRef></c:tx><c:cat><c:strRef><c:f>S!$A$2:$A$3</c:f>" +
                               str_cache(pt("0", "a") + pt("1", "b")) + "</c:strRef></c:cat>");
    const auto c = parse(chart_xml("", group("barChart", s1) + group("lineChart", s2) + group("bar3DChart", "") +
                                           group("ofPieChart", "") + group("surface3DChart", "") +
                                           group("stockChart", "") + group("doughnutChart", "") +
                                           "<c:radar3DChart/>"));
    // Eight groups give seven entries. `bar3DChart` shares number 0 with `barChart` and the repeat
    // is kept, three known names without a number of their own are kept as `other:`, and
    // `radar3DChart` leaves no trace. Being self-closing is not what drops it, since the last test
    // counts a `<c:lineChart/>`.
    EXPECT_EQ(types_of(c), (Strs{"0", "1", "0", "other:ofPieChart", "other:surface3DChart", "other:stockChart", "7"}));
    ASSERT_EQ(c.series.size(), 2u);
    // The initializers run in pairs of reference and cache: name, then categories, then values. A
    // literal name has no cache, and this series has no categories, which leaves three empty slots
    // in the middle.
    EXPECT_EQ(c.series[0], (SeriesMeta{"lit:Q1", std::nullopt, std::nullopt, std::nullopt, "S!$B$2:$B$3", Nums{1, 2.5}}));
    EXPECT_EQ(c.series[1], (SeriesMeta{"S!$C$1", Strs{"Two"}, "S!$A$2:$A$3", Strs{"a", "b"}, std::nullopt, std::nullopt}));
}

TEST(Charts, SeriesReferenceForms) {
    struct Case {
        const char* what;
        std::string body;
        SeriesMeta want;
    };
    // A category cache holds text and a value cache holds numbers, so a cache of the other type is
    // dropped while its reference stays. Scatter data uses the same slots, `xVal` filling the
    // categories and `yVal` the values: `-1e3` reads as -1000 and `INF` as infinity. Literal
    // categories have no reference and an empty `c:f` counts as none, so that case equals a
    // default `SeriesMeta`.
    const std::vector<Case> cases = {
        {"no name", "<c:val><c:numRef><c:f>S!$B$2</c:f></c:numRef></c:val>",
         SeriesMeta{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "S!$B$2", std::nullopt}},
        {"numeric categories keep their reference only; string values keep theirs only",
         "<c:cat><c:numRef><c:f>S!$A$2:$A$3</c:f>" + num_cache(pt("0", "1")) +
             "</c:numRef></c:cat><c:val><c:strRef><c:f>S!$B$2:$B$3</c:f>" + str_cache(pt("0", "x")) + "</c:strRef></c:val>",
         SeriesMeta{std::nullopt, std::nullopt, "S!$A$2:$A$3", std::nullopt, "S!$B$2:$B$3", std::nullopt}},
        {"scatter: xVal and yVal",
         "<c:xVal><c:numRef><c:f>S!$A$2:$A$4</c:f></c:numRef></c:xVal><c:yVal><c:numRef><c:f>S!$B$2:$B$4</c:f>" +
             num_cache(pt("0", "-1e3") + pt("1", "INF")) + "</c:numRef></c:yVal>",
         SeriesMeta{std::nullopt, std::nullopt, "S!$A$2:$A$4", std::nullopt, "S!$B$2:$B$4",
                    Nums{-1000.0, std::numeric_limits<double>::infinity()}}},
        {"literal categories, empty reference",
         "<c:cat><c:strLit>" + str_cache("") + "</c:strLit></c:cat><c:val><c:numRef><c:f></c:f></c:numRef></c:val>",
         SeriesMeta{}},
        {"escaped reference", "<c:val><c:numRef><c:f>'A&amp;B'!$B$2</c:f></c:numRef></c:val>",
         SeriesMeta{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "'A&B'!$B$2", std::nullopt}},
    };
    for (const auto& c : cases) {
        // The body goes into a scatter group in each case, including those with `cat` and `val`,
        // so the children are recognised by their own names and not by the kind of group around
        // them.
        const auto chart = parse(chart_xml("", group("scatterChart", ser(c.body))));
        // Has to stop the test on failure, because the next line indexes the first series.
        ASSERT_EQ(chart.series.size(), 1u) << c.what;
        EXPECT_EQ(chart.series[0], c.want) << c.what;
    }
}

// Tests the cache readers directly on fragments. The fragments declare no namespace, so the
// customary `c:` prefix has to be understood without a declaration.
TEST(Charts, Caches) {
    // One buffer serves all the calls in this test and is not cleared between them, so a result
    // that depended on bytes left by an earlier call could show up in a later case.
    std::vector<uint8_t> scratch;
    struct StrCase {
        const char* what;
        std::string xml;
        std::optional<Strs> want;
    };
    // Points are sorted by index, stably, and then packed, so a position in the result is not the
    // cell's index: 0 and 5 become positions 0 and 1. In the bad index case `z` keeps 9, while `x`
    // and the `0` with a leading space are unreadable and take the running count, still below 9,
    // which gives a, b, z. Had the space been tolerated, b would come first.
    const std::vector<StrCase> str_cases = {
        {"sorted by idx", str_cache(pt("2", "c") + pt("0", "a") + pt("1", "b")), Strs{"a", "b", "c"}},
        {"missing indices leave no gap", str_cache(pt("0", "a") + pt("5", "f")), Strs{"a", "f"}},
        {"equal indices keep document order", str_cache(pt("1", "x") + pt("0", "a") + pt("1", "y")), Strs{"a", "x", "y"}},
        {"a point without v is the empty text; a self-closing v too",
         str_cache("<c:pt idx=\"1\"></c:pt><c:pt idx=\"0\"><c:v/></c:pt>"), Strs{"", ""}},
        {"bad idx falls back to the running count", str_cache(pt("9", "z") + pt("x", "a") + pt(" 0", "b")),
         Strs{"a", "b", "z"}},
        {"a self-closing point does not take the next one's value", str_cache("<c:pt idx=\"1\"/>" + pt("0", "a")),
         Strs{"a", ""}},
        {"no points: absent", str_cache(""), std::nullopt},
        {"no cache: absent", "<c:f>A1</c:f>", std::nullopt},
    };
    for (const auto& c : str_cases) EXPECT_EQ(parse_str_cache(b(c.xml), scratch), c.want) << c.what;

    struct NumCase {
        const char* what;
        std::string xml;
        std::optional<Nums> want;
    };
    // Numbers are stricter than text. A leading plus is accepted, but a decimal comma, a leading
    // space or `nan(1)` drops the point, and so does a missing `c:v`, which for text would give an
    // empty string. When no point survives, the result is absent and not an empty list. In the
    // unterminated case the cut tag runs straight into `</c:numCache>`, yet the 4 read before it
    // is kept.
    const std::vector<NumCase> num_cases = {
        {"sorted", num_cache(pt("1", "2") + pt("0", "+1.5")), Nums{1.5, 2}},
        {"unreadable values and points without v are dropped",
         num_cache(pt("0", "1,5") + pt("1", " 12") + pt("2", "7") + "<c:pt idx=\"3\"></c:pt>" + pt("4", "nan(1)")),
         Nums{7}},
        {"nothing readable: absent", num_cache(pt("0", "x")), std::nullopt},
        {"empty cache: absent", "<c:numCache/>", std::nullopt},
        {"unterminated point start tag ends the cache", num_cache(pt("0", "4") + "<c:pt idx=\"1\""), Nums{4}},
    };
    for (const auto& c : num_cases) EXPECT_EQ(parse_num_cache(b(c.xml), scratch), c.want) << c.what;

    // Reference and cache together; an empty reference is absent.
    const auto [ref, cache] = parse_ref_and_num_cache(b("<c:numRef><c:f/>" + num_cache(pt("0", "3")) + "</c:numRef>"), scratch);
    EXPECT_EQ(ref, std::nullopt);
    EXPECT_EQ(cache, Nums{3});
}

// Shows how axis titles are assigned to x and y, which depends on the axis type first and on
// document order second.
TEST(Charts, AxisTitles) {
    struct Case {
        const char* what;
        std::string axes;
        std::optional<std::string> x, y;
    };
    // A titled category or date axis takes x wherever it stands; value axes then fill what is left
    // in document order. An untitled category axis claims nothing, so with only "Amount" on the
    // value axis that title moves into x and y stays empty. The same happens when the category
    // axis is titled from a cell, because for axes a reference is not recorded.
    const std::vector<Case> cases = {
        {"category and value axes", axis("catAx", "Month") + axis("valAx", "Amount"), "Month", "Amount"},
        {"value axis first in the file", axis("valAx", "Amount") + axis("catAx", "Month"), "Month", "Amount"},
        {"two value axes in document order", axis("valAx", "X") + axis("valAx", "Y"), "X", "Y"},
        {"untitled category axis", axis("catAx", "") + axis("valAx", "Amount"), "Amount", std::nullopt},
        {"date axis", axis("dateAx", "Date") + axis("valAx", "Amount"), "Date", "Amount"},
        {"series axes do not count", axis("serAx", "S") + axis("valAx", "V"), "V", std::nullopt},
        {"an axis titled from a cell only records nothing",
         "<c:catAx><c:title><c:tx><c:strRef><c:f>S!$A$1</c:f></c:strRef></c:tx></c:title></c:catAx>" +
             axis("valAx", "V"),
         "V", std::nullopt},
        {"no axes", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chart = parse(chart_xml(rich_title(run("T")), group("barChart", "") + c.axes));
        EXPECT_EQ(chart.x_axis_title, c.x) << c.what;
        EXPECT_EQ(chart.y_axis_title, c.y) << c.what;
        EXPECT_EQ(chart.title, "T") << c.what;  // axis titles never become the chart title
    }
}

// Feeds the parser cut, endlessly nested and meaningless input. Nothing here measures time, so
// work that grew with the square of the input would show only as a very slow run.
TEST(Charts, TruncatedAndHostileParts) {
    const std::string full =
        chart_xml(rich_title(run("T")),
                  group("barChart", ser("<c:tx><c:v>N</c:v></c:tx><c:val><c:numRef><c:f>A</c:f>" +
                                        num_cache(pt("0", "1") + pt("1", "2")) + "</c:numRef></c:val>")) +
                      axis("catAx", "X"));
    // Every prefix of a chart part reads without failing or reading outside it.
    for (size_t n = 0; n <= full.size(); ++n) {
        // Each prefix gets an allocation of its own holding just those n bytes. A read past the
        // end then leaves the buffer, where a memory checker can notice it; a view into `full`
        // would hide it, because more valid text follows. The loop includes 0 and the full length.
        const std::vector<uint8_t> copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        (void)parse_chart(copy, 0, "p", {});
    }
    // Many unterminated groups and series, and a long run of '<': linear work.
    std::string groups = "<c:plotArea>";
    for (int i = 0; i < 20000; ++i) groups += "<c:barChart><c:ser><c:val><c:numRef><c:numCache><c:pt idx=\"1\">";
    const auto many = parse(groups);
    // None of the 20,000 groups is closed, so each later one lies inside the first group's series
    // and not beside it. That leaves one group and one series, and looking for a missing end tag
    // anew at each start would be the costly way to find that out.
    EXPECT_EQ(many.chart_types.size(), 1u);
    EXPECT_EQ(many.series.size(), 1u);
    EXPECT_TRUE(parse(std::string(300000, '<')).chart_types.empty());
}

// ---- loading a sheet's charts and pictures ----

namespace {

struct Entry {
    std::string name;
    std::string data;
    uint16_t method = 0;  // stored unless a test wants another method
};

// Writes the low `n` bytes of `v`, least significant first, as ZIP requires: 0x04034b50 in 4 bytes
// comes out as 50 4b 03 04. Higher bits are dropped silently, so the caller has to choose a width
// that fits, and `n` must not exceed 8, the width of `v`.
void put(std::vector<uint8_t>& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A stored ZIP package of the given entries (a method other than 0 is only declared).
std::vector<uint8_t> zip(const std::vector<Entry>& entries) {
    // Local headers with their data collect in `out`, while the central directory grows alongside
    // in `cd` and is appended once the entries are done.
    std::vector<uint8_t> out, cd;
    for (const auto& e : entries) {
        const uint32_t crc = libdeflate_crc32(0, e.data.data(), e.data.size());
        // Must be taken before the inner loop writes the local header, because the central record
        // has to point at the start of that header.
        const size_t offset = out.size();
        // Local and central records share a long run of fields, so one loop writes both and adds
        // the extra central fields where they belong. `out` comes first, then `cd`.
        for (auto* buf : {&out, &cd}) {
            const bool central = buf == &cd;
            put(*buf, central ? 0x02014b50 : 0x04034b50, 4);
            if (central) put(*buf, 20, 2);
            put(*buf, 20, 2), put(*buf, 0, 2), put(*buf, e.method, 2), put(*buf, 0, 4), put(*buf, crc, 4);
            // Compressed and uncompressed size are equal because the data is written as it is,
            // also when the entry declares another method.
            put(*buf, e.data.size(), 4), put(*buf, e.data.size(), 4), put(*buf, e.name.size(), 2), put(*buf, 0, 2);
            if (central) put(*buf, 0, 2), put(*buf, 0, 2), put(*buf, 0, 2), put(*buf, 0, 4), put(*buf, offset, 4);
            buf->insert(buf->end(), e.name.begin(), e.name.end());
            // The central directory repeats the name but never the data.
            if (!central) buf->insert(buf->end(), e.data.begin(), e.data.end());
        }
    }
    // Read before the directory is appended; afterwards `out.size()` would give its end, and a
    // reader could not find the entries.
    const size_t cd_offset = out.size();
    out.insert(out.end(), cd.begin(), cd.end());
    // End record: signature, two zero disk numbers, the entry count for this disk and in total,
    // then the directory's size and offset and an empty comment. The counts have 16 bits, so a
    // package built here can hold at most 65,535 entries.
    put(out, 0x06054b50, 4), put(out, 0, 4), put(out, entries.size(), 2), put(out, entries.size(), 2);
    put(out, cd.size(), 4), put(out, cd_offset, 4), put(out, 0, 2);
    return out;
}

const std::string REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Writes the relationships in the order given, which SeveralDrawingsInRelationshipOrder relies on.
// `type` is just the last path segment, such as `chart` or `image`, and is appended to `REL_NS`.
std::string rels(const std::vector<std::tuple<std::string, std::string, std::string>>& items) {
    std::string s = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const auto& [id, type, target] : items)
        s += "<Relationship Id=\"" + id + "\" Type=\"" + REL_NS + "/" + type + "\" Target=\"" + target + "\"/>";
    return s + "</Relationships>";
}

// The column serves as a label: start and end use the same one, and the rows are fixed at 1 and 9,
// so a test can tell from the column which anchor an entry came from.
std::string anchor(const std::string& content, int col) {
    const std::string c = std::to_string(col);
    return "<xdr:twoCellAnchor><xdr:from><xdr:col>" + c + "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row>"
           "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>" + c + "</xdr:col><xdr:colOff>0</xdr:colOff>"
           "<xdr:row>9</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>" + content + "</xdr:twoCellAnchor>";
}
std::string chart_ref(const std::string& rid) {
    return "<xdr:graphicFrame><a:graphic><a:graphicData><c:chart r:id=\"" + rid + "\"/></a:graphicData></a:graphic></xdr:graphicFrame>";
}
std::string pic_ref(const std::string& rid) {
    return "<xdr:pic><xdr:blipFill><a:blip r:embed=\"" + rid + "\"/></xdr:blipFill></xdr:pic>";
}
// Declares `xdr`, `a` and `r` but not the `c` prefix that `chart_ref` uses, so the chart tests
// also depend on `c:chart` being recognised without a declaration.
std::string drawing_of(const std::string& anchors) {
    return "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           anchors + "</xdr:wsDr>";
}
// The smallest chart that can be told apart from others: a title and one empty pie group, hence
// exactly one chart type.
std::string titled(const std::string& title) { return chart_xml(rich_title(run(title)), group("pieChart", "")); }

RelMap sheet_rels(const std::vector<std::tuple<std::string, std::string, std::string>>& items) {
    const std::string s = rels(items);
    return parse_rels(as_bytes(s));
}

// Folds part, title and starting column into one string, for example `xl/charts/chart1.xml=One@1`,
// with `-` for a missing title. Comparing the lists then checks content, anchor and order
// together.
std::vector<std::string> titles(const std::vector<ChartMeta>& charts) {
    std::vector<std::string> out;
    for (const auto& c : charts) out.push_back(c.part + "=" + c.title.value_or("-") + "@" + std::to_string(c.anchor.from.first));
    return out;
}

}  // namespace

// Follows the whole path from the sheet's relationships to the drawing, from the drawing's own
// relationships to the chart parts, and back into one entry per usable anchor. The columns run 4,
// 1, 7, 8, 9, 5, so sorting by position would not give the expected order.
TEST(SheetCharts, ThroughDrawingRelationships) {
    const auto pkg = zip({
        {"xl/drawings/drawing1.xml", drawing_of(anchor(chart_ref("rId2"), 4) + anchor(chart_ref("rId1"), 1) +
                                                anchor(chart_ref("rIdImg"), 7) + anchor(chart_ref("rIdNone"), 8) +
                                                anchor(chart_ref("rIdMissing"), 9) + anchor(chart_ref("rId1"), 5))},
        {"xl/drawings/_rels/drawing1.xml.rels", rels({{"rId1", "chart", "../charts/chart1.xml"},
                                                      {"rId2", "chart", "/xl/charts/chart2.xml"},
                                                      {"rIdImg", "image", "../media/image1.png"},
                                                      {"rIdMissing", "chart", "../charts/chart9.xml"}})},
        {"xl/charts/chart1.xml", titled("One")},
        {"xl/charts/chart2.xml", titled("Two")},
        {"xl/media/image1.png", "PNG"},
    });
    // This `rId1` names the drawing, while `rId1` inside the drawing names a chart. Ids hold only
    // within the part that owns them, so the two maps must not be mixed.
    const auto r = sheet_rels({{"rId1", "drawing", "../drawings/drawing1.xml"}});
    // The folder is passed with its trailing slash and is the base for the sheet's targets:
    // `../drawings/drawing1.xml` from `xl/worksheets/` gives `xl/drawings/drawing1.xml`. The
    // target `/xl/charts/chart2.xml` starts at the package root instead.
    auto charts = load_sheet_charts(pkg, "xl/worksheets/", r, 2);
    ASSERT_TRUE(charts) << charts.error().to_string();
    // Document order of the anchors; an anchor naming an image, nothing, or a missing part is left out.
    EXPECT_EQ(titles(*charts), (Strs{"xl/charts/chart2.xml=Two@4", "xl/charts/chart1.xml=One@1",
                                     "xl/charts/chart1.xml=One@5"}));
    for (const auto& c : *charts) {
        EXPECT_EQ(c.sheet, 2u);
        EXPECT_EQ(c.anchor.kind, 0u);
        EXPECT_EQ(c.anchor.to, (std::pair<uint32_t, uint32_t>{c.anchor.from.first, 9}));
        EXPECT_EQ(c.chart_types.size(), 1u);
    }
    // A sheet without drawings, a missing drawing part, or a drawing without relationships: nothing.
    EXPECT_TRUE(load_sheet_charts(pkg, "xl/worksheets/", sheet_rels({}), 0)->empty());
    // The result is dereferenced without a check because a missing drawing counts as success with
    // an empty list, not as an error.
    EXPECT_TRUE(load_sheet_charts(pkg, "xl/worksheets/", sheet_rels({{"rId1", "drawing", "../drawings/nope.xml"}}), 0)->empty());
    const auto no_rels = zip({{"xl/drawings/drawing1.xml", drawing_of(anchor(chart_ref("rId1"), 1))},
                              {"xl/charts/chart1.xml", titled("One")}});
    EXPECT_TRUE(load_sheet_charts(no_rels, "xl/worksheets/", r, 0)->empty());
}

TEST(SheetCharts, PartsInTheirOwnFolders) {
    // The packaging rule: a drawing's relationships sit beside it, and its targets resolve against
    // its own folder. A sheet in another folder resolves its drawing against that folder.
    const auto pkg = zip({
        {"custom/sheets/drawings/sub/d.xml", drawing_of(anchor(chart_ref("rId1"), 3) + anchor(pic_ref("rId2"), 3))},
        {"custom/sheets/drawings/sub/_rels/d.xml.rels",
         rels({{"rId1", "chart", "../../charts/c.xml"}, {"rId2", "image", "pics/p.png"}})},
        {"xl/drawings/_rels/d.xml.rels", rels({{"rId1", "chart", "../charts/wrong.xml"}})},
        {"custom/sheets/charts/c.xml", titled("Moved")},
        {"xl/charts/wrong.xml", titled("Wrong")},
        {"custom/sheets/drawings/sub/pics/p.png", "IMG"},
    });
    // From `custom/sheets/` this gives `custom/sheets/drawings/sub/d.xml`. Its chart target
    // `../../charts/c.xml` climbs out of `sub` and `drawings` to `custom/sheets/charts/c.xml`.
    // Looking for the relationships under `xl/drawings` would find the second file of that name
    // and produce "Wrong".
    const auto r = sheet_rels({{"rId9", "drawing", "drawings/sub/d.xml"}});
    auto charts = load_sheet_charts(pkg, "custom/sheets/", r, 0);
    ASSERT_TRUE(charts);
    EXPECT_EQ(titles(*charts), (Strs{"custom/sheets/charts/c.xml=Moved@3"}));
    auto images = load_sheet_images(pkg, "custom/sheets/", r, 0);
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ((*images)[0].part, "custom/sheets/drawings/sub/pics/p.png");
    EXPECT_EQ(std::string((*images)[0].data->begin(), (*images)[0].data->end()), "IMG");
}

TEST(SheetCharts, SeveralDrawingsInRelationshipOrder) {
    std::vector<Entry> entries;
    // All three drawings use the same id `r` for different charts, so each must be resolved
    // through its own relationships. The parts are stored as a, b, c, which is not the expected
    // order either.
    for (std::string n : {"a", "b", "c"}) {
        entries.push_back({"xl/drawings/" + n + ".xml", drawing_of(anchor(chart_ref("r"), 1))});
        entries.push_back({"xl/drawings/_rels/" + n + ".xml.rels", rels({{"r", "chart", "../charts/" + n + ".xml"}})});
        entries.push_back({"xl/charts/" + n + ".xml", titled(n)});
    }
    // Listed rId9, rId10, rId2: neither text nor numeric order of the ids gives that order.
    const auto r = sheet_rels({{"rId9", "drawing", "../drawings/c.xml"},
                               {"rId10", "drawing", "../drawings/b.xml"},
                               {"rId2", "drawing", "../drawings/a.xml"}});
    auto charts = load_sheet_charts(zip(entries), "xl/worksheets/", r, 0);
    ASSERT_TRUE(charts);
    // Sorting the ids as text gives rId10, rId2, rId9 and so b, a, c; sorting them by number gives
    // a, c, b. Only the listed order gives c, b, a.
    EXPECT_EQ(titles(*charts), (Strs{"xl/charts/c.xml=c@1", "xl/charts/b.xml=b@1", "xl/charts/a.xml=a@1"}));
}

TEST(SheetImages, PicturesAndTheirFailures) {
    // Columns 1 and 2 show the same picture, 3 an empty part, 4 a picture element that names a
    // chart, and 5 a real chart frame. Element and relationship type both have to match before an
    // anchor yields anything.
    const std::string drawing = drawing_of(anchor(pic_ref("rId1"), 1) + anchor(pic_ref("rId1"), 2) +
                                           anchor(pic_ref("rIdEmpty"), 3) + anchor(pic_ref("rIdChart"), 4) +
                                           anchor(chart_ref("rIdChart"), 5));
    const std::string drels = rels({{"rId1", "image", "../media/image1.png"},
                                    {"rIdEmpty", "image", "../media/empty.png"},
                                    {"rIdChart", "chart", "../charts/chart1.xml"}});
    const auto pkg = zip({{"xl/chartsheets/sheet1.xml", "<chartsheet/>"},
                          {"xl/drawings/drawing1.xml", drawing},
                          {"xl/drawings/_rels/drawing1.xml.rels", drels},
                          {"xl/media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8)},
                          {"xl/media/empty.png", ""},
                          {"xl/charts/chart1.xml", titled("C")}});
    // A chartsheet resolves its drawing against its own folder like any sheet.
    const auto r = sheet_rels({{"rId1", "drawing", "../drawings/drawing1.xml"}});
    auto images = load_sheet_images(pkg, "xl/chartsheets/", r, 1);
    ASSERT_TRUE(images) << images.error().to_string();
    // Two anchors of one picture give two entries with equal bytes; the empty part and the chart are left out.
    ASSERT_EQ(images->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& img = (*images)[i];
        EXPECT_EQ(img.part, "xl/media/image1.png");
        EXPECT_EQ(img.sheet, 1u);
        EXPECT_EQ(*img.data, std::vector<uint8_t>({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
        // Yields null when the anchor is of another kind, and the assertion after it stops the
        // test before the pointer is used.
        const auto* a = std::get_if<TwoCellImageAnchor>(&img.anchor);
        ASSERT_NE(a, nullptr);
        // Columns 1 and 2 in this order: a repeated picture keeps a separate anchor for each place
        // it is shown.
        EXPECT_EQ(a->from.col, i + 1);
    }
    auto charts = load_sheet_charts(pkg, "xl/chartsheets/", r, 1);
    ASSERT_TRUE(charts);
    // The anchor in column 4 names the same chart but through a picture element, so just the frame
    // in column 5 counts.
    EXPECT_EQ(titles(*charts), (Strs{"xl/charts/chart1.xml=C@5"}));

    // A picture part stored with an unknown method ends the load with that error.
    const auto bad = zip({{"xl/drawings/drawing1.xml", drawing},
                          {"xl/drawings/_rels/drawing1.xml.rels", drels},
                          {"xl/media/image1.png", "PNG", 12}});
    // Unlike a part that is absent or empty, which is skipped, a part that is present but cannot
    // be unpacked fails the whole load, so no partial list comes back.
    auto failed = load_sheet_images(bad, "xl/worksheets/", r, 0);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("unsupported compression method 12"), std::string::npos)
        << failed.error().to_string();
}

TEST(SheetCharts, PeekPivotCacheId) {
    struct Case {
        std::string part;
        std::optional<uint32_t> want;
    };
    // The id is read from the start tag alone, without an end tag. A plus sign is accepted, but
    // 4294967296 is one more than 32 bits can hold and gives nothing instead of wrapping to 0. A
    // value cut off before its closing quote gives nothing too, although the 5 is readable.
    const std::vector<Case> cases = {
        {R"(<pivotTableDefinition name="P" cacheId="3" dataOnRows="1">)", 3},
        {R"(<pivotTableDefinition cacheId="+7">)", 7},
        {R"(<pivotTableDefinition cacheId="">)", std::nullopt},
        {R"(<pivotTableDefinition cacheId="x1">)", std::nullopt},
        {R"(<pivotTableDefinition cacheId="4294967296">)", std::nullopt},
        {R"(<pivotTableDefinition cacheId="5)", std::nullopt},
        {R"(<pivotTableDefinition name="P">)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(peek_pivot_cache_id(as_bytes(c.part)), c.want) << c.part;
}

TEST(SheetCharts, RepeatedAnchorsCannotMultiplyOutputWithoutBound) {
    // One chart of 40,000 cached values (~0.3 MiB parsed) shown by N anchors, and one 0.5 MiB
    // picture likewise: a few hundred repeats are fine, thousands are refused before they are
    // copied, however small the package.
    std::string pts;
    for (int i = 0; i < 40000; ++i) pts += pt(std::to_string(i), "1.5");
    const std::string chart =
        chart_xml("", group("barChart", ser("<c:val><c:numRef><c:f>S!$A$1:$A$40000</c:f>" + num_cache(pts) + "</c:numRef></c:val>")));
    const std::string picture(512 * 1024, 'P');
    // Builds both drawings into one package with the same number of anchors. The repeats add only
    // short anchor markup, since the chart and the picture are stored once however often they are
    // shown.
    auto package = [&](int anchors) {
        std::string charts, pictures;
        for (int i = 0; i < anchors; ++i) {
            charts += anchor(chart_ref("rIdC"), i % 100);
            pictures += anchor(pic_ref("rIdP"), i % 100);
        }
        return zip({{"xl/drawings/drawing1.xml", drawing_of(charts)},
                    {"xl/drawings/drawing2.xml", drawing_of(pictures)},
                    {"xl/drawings/_rels/drawing1.xml.rels", rels({{"rIdC", "chart", "../charts/chart1.xml"}})},
                    {"xl/drawings/_rels/drawing2.xml.rels", rels({{"rIdP", "image", "../media/image1.png"}})},
                    {"xl/charts/chart1.xml", chart},
                    {"xl/media/image1.png", picture}});
    };
    // Two maps for the same package, each leading to one of the drawings, so that charts and
    // pictures are counted in separate loads.
    const auto charts_rels = sheet_rels({{"rId1", "drawing", "../drawings/drawing1.xml"}});
    const auto images_rels = sheet_rels({{"rId1", "drawing", "../drawings/drawing2.xml"}});

    // At 200 repeats the chart values come to about 61 MiB (200 x 40,000 x 8 bytes) and the
    // pictures to 100 MiB, which must still load. At 2,000 they come to about 610 and 1,000 MiB,
    // which must be refused.
    const auto few = package(200);
    auto charts = load_sheet_charts(few, "xl/worksheets/", charts_rels, 0);
    ASSERT_TRUE(charts) << charts.error().to_string();
    EXPECT_EQ(charts->size(), 200u);
    // Looks at the last chart, to show that late repeats carry the full data and are not shortened
    // as the total grows.
    EXPECT_EQ(charts->back().series.at(0).values_cache->size(), 40000u);
    auto images = load_sheet_images(few, "xl/worksheets/", images_rels, 0);
    ASSERT_TRUE(images) << images.error().to_string();
    EXPECT_EQ(images->size(), 200u);

    const auto many = package(2000);
    // Compared as a whole, so both loads have to give the same text, including the sheet number
    // passed to them.
    const std::string refused = "format error: charts and pictures of sheet 3 repeat more data than a load may produce";
    auto many_charts = load_sheet_charts(many, "xl/worksheets/", charts_rels, 3);
    ASSERT_FALSE(many_charts);
    EXPECT_EQ(many_charts.error().to_string(), refused);
    auto many_images = load_sheet_images(many, "xl/worksheets/", images_rels, 3);
    ASSERT_FALSE(many_images);
    EXPECT_EQ(many_images.error().to_string(), refused);
}

// Writes one chart in several XML spellings and requires the same `ChartMeta` from each, so names
// have to be matched by namespace and local name and not by their literal bytes.
TEST(Charts, EverySpellingReadsLikeThePlainOne) {
    const std::string c_uri = "http://schemas.openxmlformats.org/drawingml/2006/chart";
    const std::string a_uri = "http://schemas.openxmlformats.org/drawingml/2006/main";
    // A titled bar chart with one series (a cell title with its cache, numeric values) and a
    // titled category axis; each case spells it another way.
    auto chart = [&](const std::string& root_attrs, const std::string& c, const std::string& a, const std::string& gap,
                     const std::string& q, const std::string& noise, const std::string& cached) {
        // `gap` follows the name in start and end tags, where XML allows white space, and never
        // stands between `<` and the name. `noise` goes in front of the body, also in `f` and `v`,
        // so comments must be skipped inside text content as well as between elements.
        auto el = [&](const std::string& name, const std::string& body) {
            return "<" + c + name + gap + ">" + noise + body + "</" + c + name + gap + ">";
        };
        const std::string title = el("title", el("tx", el("rich", "<" + a + "p><" + a + "r><" + a + "t" + gap + ">" +
                                                                       cached + "</" + a + "t></" + a + "r></" + a + "p>")));
        // Hides the file's `pt` helper so that prefix, quote and white space can vary. With a gap,
        // the tag has line breaks after its name and before the equals sign.
        auto pt = [&](const std::string& i, const std::string& v) {
            return "<" + c + "pt" + gap + " idx" + gap + "=" + q + i + q + ">" + el("v", v) + "</" + c + "pt>";
        };
        // The second value is written before the first, so the expected 1, 2.5 also needs the
        // points to be sorted by index.
        const std::string series =
            el("ser", el("tx", el("strRef", el("f", "Sheet1!$B$1") + el("strCache", pt("0", "Sales")))) +
                          el("val", el("numRef", el("f", "Sheet1!$B$2:$B$3") + el("numCache", pt("1", "2.5") + pt("0", "1")))));
        const std::string axis = el("catAx", el("title", el("tx", el("rich", "<" + a + "p><" + a + "r><" + a + "t>Month</" +
                                                                                  a + "t></" + a + "r></" + a + "p>"))));
        return "<" + c + "chartSpace" + root_attrs + ">" + noise + el("chart", title + el("plotArea", el("barChart", series) + axis)) +
               "</" + c + "chartSpace>";
    };
    const std::string decl = " xmlns:c=\"" + c_uri + "\" xmlns:a=\"" + a_uri + "\"";
    const ChartMeta want = parse(chart(decl, "c:", "a:", "", "\"", "", "Sales"));
    // Pins the plain spelling to known values first. Without this, a parser that found nothing in
    // any spelling would still pass the comparisons below.
    ASSERT_EQ(want.title, "Sales");
    ASSERT_EQ(want.series.size(), 1u);
    EXPECT_EQ(want.series[0].values_cache, (Nums{1, 2.5}));
    EXPECT_EQ(want.x_axis_title, "Month");

    // If the comment were read as markup, it would offer a title "no" and a point with value 9,
    // and the processing instruction would open an extra bar group.
    const std::string decoys = "<!-- <c:title><a:t>no</a:t></c:title><c:pt idx=\"0\"><c:v>9</c:v></c:pt> -->"
                               "<?pi <c:barChart>?>";
    struct Case {
        const char* what;
        std::string xml;
    };
    // A prefix argument includes its colon, so an empty one puts the chart elements in the default
    // namespace. The strict URIs must be treated as equal to the usual ones. In the CDATA case
    // "Sal" and the plain "es" after it join to "Sales".
    const std::vector<Case> cases = {
        {"white space after names and around '='", chart(" \n" + decl + "\t", "c:", "a:", "\n\t", "\"", "", "Sales")},
        {"single quotes", chart(" xmlns:c='" + c_uri + "' xmlns:a='" + a_uri + "'", "c:", "a:", "", "'", "", "Sales")},
        {"other prefixes", chart(" xmlns:ch=\"" + c_uri + "\" xmlns:d=\"" + a_uri + "\"", "ch:", "d:", "", "\"", "", "Sales")},
        {"the chart namespace as the default, strict URIs",
         chart(" xmlns=\"http://purl.oclc.org/ooxml/drawingml/chart\" xmlns:a=\"http://purl.oclc.org/ooxml/drawingml/main\"",
               "", "a:", "", "\"", "", "Sales")},
        {"comments and processing instructions hide markup", chart(decl, "c:", "a:", "", "\"", decoys, "Sales")},
        {"CDATA title text", chart(decl, "c:", "a:", "", "\"", "", "<![CDATA[Sal]]>es")},
    };
    for (const auto& c : cases) {
        const ChartMeta got = parse(c.xml);
        EXPECT_EQ(got, want) << c.what;
    }
    // An element of another namespace with a chart name is not the chart's.
    const ChartMeta foreign = parse("<c:chartSpace" + decl + " xmlns:o=\"urn:other\"><c:chart><o:title><a:t>no</a:t></o:title>" +
                                    "<c:plotArea><o:barChart/><c:lineChart/></c:plotArea></c:chart></c:chartSpace>");
    // The `o:` prefix is bound to another URI, so its title and bar chart are passed over although
    // their local names fit, and the line chart is the only kind left.
    EXPECT_EQ(foreign.title, std::nullopt);
    EXPECT_EQ(types_of(foreign), (std::vector<std::string>{std::to_string(int(ChartType::Kind::Line))}));
}
