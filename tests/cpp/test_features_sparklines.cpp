// Sparkline groups read in every spelling, and the splice's place in the part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "turbo/features/sparklines/sparklines.hpp"

namespace {

using namespace tavro;
using namespace tavro::turbo::features::sparklines;

std::vector<SparklineGroup> read(const std::string& xml) { return parse_sparklines(as_bytes(xml)); }

std::string splice(const std::string& xml, const std::vector<SparklineGroup>& groups) {
    const auto out = splice_sparklines(as_bytes(xml), groups);
    EXPECT_TRUE(out) << xml;
    return out ? std::string(out->begin(), out->end()) : std::string();
}

TEST(FeaturesSparklines, GroupsReadInEverySpelling) {
    const std::string xml =
        "<worksheet><extLst><ext uri='{05C60535-1F16-4fd2-B633-F4F36F0B64E0}'><sparklineGroups>"
        "<!-- <x14:sparklineGroup type=\"column\"/> -->"
        "<g:sparklineGroup type='stacked' markers='1' high=\"true\" low=\"TRUE\" displayEmptyCellsAs = \"span\">"
        "<g:colorSeries theme=\"4\"/><g:colorNegative rgb='FF&amp;00'/>"
        "<g:sparklines><g:sparkline><m:f>A1:A9&amp;<![CDATA[<x>]]></m:f></g:sparkline>"
        "<g:sparkline><m:sqref>B2</m:sqref><m:f/></g:sparkline></g:sparklines></g:sparklineGroup>"
        "<sparklineGroup type=\"Column\"></sparklineGroup>"
        "</sparklineGroups></ext></extLst></worksheet>";
    SparklineGroup first;
    first.kind = SparklineKind::Stacked;
    first.markers = first.high = true;
    first.display_empty_as = "span";
    first.color_negative = "FF&00";
    first.sparklines = {{"A1:A9&<x>", ""}, {"", "B2"}};
    SparklineGroup second;
    second.display_empty_as = "zero";
    EXPECT_EQ(read(xml), (std::vector<SparklineGroup>{first, second}));
    EXPECT_TRUE(read("<worksheet><sheetData/></worksheet>").empty());
}

TEST(FeaturesSparklines, TheBlockLandsInTheWorksheetsOwnExtensionList) {
    SparklineGroup g;
    g.sparklines = {{"S!A1:C1", "D1"}};
    const std::string block = render_block({g});
    const std::string spark = "<ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\"><old/></ext>";
    const std::string other = "<ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\"><a/></ext>";
    const std::string cf = "<conditionalFormatting><cfRule type=\"dataBar\"><extLst><ext uri=\"{B025}\"><id/></ext></extLst></cfRule></conditionalFormatting>";
    struct Case {
        const char* what;
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"replaces the one extension in place", "<worksheet><extLst>" + other + spark + "</extLst></worksheet>",
         "<worksheet><extLst>" + other + block + "</extLst></worksheet>"},
        {"keeps one of two", "<worksheet><extLst>" + spark + other + spark + "</extLst></worksheet>",
         "<worksheet><extLst>" + block + other + "</extLst></worksheet>"},
        {"appends to the root's list, not a rule's", "<worksheet>" + cf + "<extLst>" + other + "</extLst></worksheet>",
         "<worksheet>" + cf + "<extLst>" + other + block + "</extLst></worksheet>"},
        {"a rule's list only: a new root list", "<worksheet>" + cf + "</worksheet>",
         "<worksheet>" + cf + "<extLst>" + block + "</extLst></worksheet>"},
        {"a self-closing list", "<worksheet><sheetData/><extLst /></worksheet>",
         "<worksheet><sheetData/><extLst>" + block + "</extLst></worksheet>"},
        {"a prefixed root", "<x:worksheet xmlns:x=\"m\"><x:sheetData/></x:worksheet >",
         "<x:worksheet xmlns:x=\"m\"><x:sheetData/><x:extLst>" + block + "</x:extLst></x:worksheet >"},
        {"an extension in a rule's list moves to the root's", "<worksheet>" + cf.substr(0, cf.find("</extLst>")) + spark + "</extLst></cfRule></conditionalFormatting><extLst>" + other + "</extLst></worksheet>",
         "<worksheet>" + cf + "<extLst>" + other + block + "</extLst></worksheet>"},
        {"a fake end tag in a comment", "<worksheet><!-- </worksheet> --></worksheet>",
         "<worksheet><!-- </worksheet> --><extLst>" + block + "</extLst></worksheet>"},
    };
    for (const Case& c : cases) EXPECT_EQ(splice(c.in, {g}), c.out) << c.what;
    for (const std::string bad : {"", "<worksheet>", "<worksheet/>", "no xml"}) {
        const auto r = splice_sparklines(as_bytes(bad), {g});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "worksheet part has no </worksheet>");
    }
    // An extension that never ends cannot be cut out without the rest of the part.
    const auto r = splice_sparklines(as_bytes("<worksheet><extLst><ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\">"
                                              "</extLst></worksheet>"), {g});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "worksheet part has an unclosed sparkline extension");
    const auto inside = splice_sparklines(as_bytes("<worksheet><extLst><ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\">"
                                                   "</worksheet></ext></extLst>"), {g});
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().message, "worksheet part ends inside a sparkline extension");
}

TEST(FeaturesSparklines, WrittenTextsAreEscapedAndReadBack) {
    SparklineGroup g;
    g.kind = SparklineKind::Column;
    g.color_series = "a\"<&>";
    g.display_empty_as = "g&p";
    g.low = true;
    g.sparklines = {{"'a<b'!A1&B1", "C1 D1"}};
    const std::string xml = splice("<worksheet></worksheet>", {g, SparklineGroup{}});
    EXPECT_EQ(read(xml), (std::vector<SparklineGroup>{g, SparklineGroup{}}));
}

}  // namespace
