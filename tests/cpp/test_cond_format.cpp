// The conditional-format reader of the sheet tail.
#include <gtest/gtest.h>

#include <string>

#include "turbo/meta/cond_format.hpp"
#include "turbo/structural/xml.hpp"

namespace {

using namespace tavro::turbo;
using tavro::as_bytes;
using meta::CfRuleRec;
using meta::CfVo;
using K = styles::Color::Kind;

std::vector<CfRuleRec> scan(const std::string& tail) { return meta::scan_conditional_formatting(as_bytes(tail)); }

TEST(CondFormat, NoneGivesEmptyList) {
    EXPECT_TRUE(scan("").empty());
    EXPECT_TRUE(scan(R"(</sheetData><pageMargins left="0.7"/></worksheet>)").empty());
    EXPECT_TRUE(scan(R"(<conditionalFormatting sqref="A1"/>)").empty());
    EXPECT_TRUE(scan(R"(<conditionalFormatting sqref="A1">)").empty());
}

TEST(CondFormat, BlocksAndRulesInDocumentOrder) {
    const auto rules = scan(
        R"(</sheetData><conditionalFormatting sqref="A1:A5 C1"><cfRule type="cellIs" dxfId="0" priority="2" )"
        R"(operator="between"><formula>1</formula><formula>&lt;10</formula></cfRule>)"
        R"(<cfRule type="expression" priority="1" stopIfTrue="1"><formula>$A1&gt;0</formula></cfRule>)"
        R"(</conditionalFormatting><conditionalFormatting sqref="B1"><cfRule type="top10" priority="-3" rank="5" )"
        R"(percent="1" bottom="0"/><cfRule type="aboveAverage" priority="abc" aboveAverage="0" equalAverage="1" )"
        R"(stdDev="2" dxfId="-1"/></conditionalFormatting>)"
        R"(<conditionalFormatting sqref="D1"><cfRule type="timePeriod" timePeriod="today" text="a&amp;b"><formula/>)"
        R"(<formula1>x</formula1><formula>TODAY()</formula></cfRule></conditionalFormatting>)");
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].sqref, "A1:A5 C1");
    EXPECT_EQ(rules[0].type, "cellIs");
    EXPECT_EQ(rules[0].priority, 2);
    EXPECT_EQ(rules[0].operator_, "between");
    EXPECT_EQ(rules[0].dxf_id, 0u);
    EXPECT_EQ(rules[0].stop_if_true, std::nullopt);  // absent, not false
    EXPECT_EQ(rules[0].formulas, (std::vector<std::string>{"1", "<10"}));
    EXPECT_FALSE(rules[0].color_scale || rules[0].data_bar || rules[0].icon_set);

    EXPECT_EQ(rules[1].sqref, "A1:A5 C1");
    EXPECT_EQ(rules[1].priority, 1);  // not sorted by priority
    EXPECT_EQ(rules[1].stop_if_true, true);
    EXPECT_EQ(rules[1].formulas, (std::vector<std::string>{"$A1>0"}));

    EXPECT_EQ(rules[2].sqref, "B1");
    EXPECT_EQ(rules[2].priority, -3);
    EXPECT_EQ(rules[2].rank, 5);
    EXPECT_EQ(rules[2].percent, true);
    EXPECT_EQ(rules[2].bottom, false);
    EXPECT_TRUE(rules[2].formulas.empty());

    EXPECT_EQ(rules[3].priority, 0);
    EXPECT_EQ(rules[3].above_average, false);
    EXPECT_EQ(rules[3].equal_average, true);
    EXPECT_EQ(rules[3].std_dev, 2);
    EXPECT_EQ(rules[3].dxf_id, std::nullopt);  // -1 is no differential format

    EXPECT_EQ(rules[4].time_period, "today");
    EXPECT_EQ(rules[4].text, "a&b");
    EXPECT_EQ(rules[4].formulas, (std::vector<std::string>{"TODAY()"}));  // <formula/> and <formula1> skipped
}

TEST(CondFormat, SignedAttributes) {
    struct Case {
        const char* value;
        int32_t priority;
    };
    const Case cases[] = {{"7", 7}, {"+7", 7}, {"-3", -3}, {"-", 0}, {"+", 0}, {"", 0}, {"1.5", 0},
                          {" 1", 0}, {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", INT32_MIN}};
    for (const auto& c : cases) {
        const auto rules = scan(std::string(R"(<conditionalFormatting sqref="A1"><cfRule type="x" priority=")") +
                                c.value + R"("/></conditionalFormatting>)");
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].priority, c.priority) << c.value;
    }
}

TEST(CondFormat, ColorScaleDataBarIconSet) {
    const auto rules = scan(
        R"(<conditionalFormatting sqref="A1:A9"><cfRule type="colorScale" priority="1"><colorScale>)"
        R"(<cfvo type="min"/><cfvo type="percentile" val="50" gte="0"/><cfvo type="max"/>)"
        R"(<color rgb="FF0000"/><color theme="4" tint="0.5"/><color rgb="FF63BE7B"/></colorScale></cfRule>)"
        R"(<cfRule type="dataBar" priority="2"><dataBar showValue="0"><cfvo type="min"/><cfvo type="max"/>)"
        R"(<color rgb="FF638EC6"/></dataBar></cfRule>)"
        R"(<cfRule type="dataBar" priority="3"><dataBar/><color rgb="FF112233"/></cfRule>)"
        R"(<cfRule type="iconSet" priority="4"><iconSet iconSet="3Arrows" reverse="1"><cfvo type="percent" val="0"/>)"
        R"(</iconSet></cfRule><cfRule type="iconSet" priority="5"><iconSet><cfvo type="percent" val="0"/></iconSet>)"
        R"(</cfRule></conditionalFormatting>)");
    ASSERT_EQ(rules.size(), 5u);
    ASSERT_TRUE(rules[0].color_scale);
    const auto& cs = *rules[0].color_scale;
    ASSERT_EQ(cs.cfvos.size(), 3u);
    EXPECT_EQ(cs.cfvos[1], (CfVo{"percentile", "50", false}));
    EXPECT_EQ(cs.cfvos[0], (CfVo{"min", std::nullopt, std::nullopt}));
    ASSERT_EQ(cs.colors.size(), 3u);
    EXPECT_EQ(cs.colors[0], (styles::Color{K::Rgb, 0x00FF0000, 0.0f}));  // six digits: alpha 00
    EXPECT_EQ(cs.colors[1], (styles::Color{K::Theme, 4, 0.5f}));
    EXPECT_FALSE(rules[0].data_bar || rules[0].icon_set);

    ASSERT_TRUE(rules[1].data_bar);
    EXPECT_EQ(rules[1].data_bar->cfvos.size(), 2u);
    EXPECT_EQ(rules[1].data_bar->color, (styles::Color{K::Rgb, 0xFF638EC6, 0.0f}));
    EXPECT_EQ(rules[1].data_bar->show_value, false);

    // A self-closing data bar takes no children and no colour from what follows it.
    ASSERT_TRUE(rules[2].data_bar);
    EXPECT_TRUE(rules[2].data_bar->cfvos.empty());
    EXPECT_EQ(rules[2].data_bar->color, (styles::Color{K::Rgb, 0, 0.0f}));
    EXPECT_EQ(rules[2].data_bar->show_value, std::nullopt);

    ASSERT_TRUE(rules[3].icon_set);
    EXPECT_EQ(rules[3].icon_set->icon_set, "3Arrows");
    EXPECT_EQ(rules[3].icon_set->reverse, true);
    EXPECT_EQ(rules[3].icon_set->show_value, std::nullopt);
    ASSERT_TRUE(rules[4].icon_set);
    EXPECT_EQ(rules[4].icon_set->icon_set, std::nullopt);
}

TEST(CondFormat, ExtensionRulesAreNotRead) {
    const auto rules = scan(
        R"(<conditionalFormatting sqref="A1"><cfRule type="dataBar" priority="1"><dataBar><cfvo type="min"/>)"
        R"(<cfvo type="max"/><color rgb="FF638EC6"/></dataBar><extLst><ext uri="{B025F937}"><x14:id>{1}</x14:id>)"
        R"(</ext></extLst></cfRule></conditionalFormatting><extLst><ext><x14:conditionalFormattings>)"
        R"(<x14:conditionalFormatting xmlns:xm="m"><x14:cfRule type="dataBar" id="{1}"><x14:dataBar/></x14:cfRule>)"
        R"(<xm:sqref>A1</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>)");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].data_bar->cfvos.size(), 2u);
}

TEST(CondFormat, UnclosedElementsRunToTheEnd) {
    // A rule without its closing tag ends the block; a formula without one takes the rest of the body.
    auto rules = scan(R"(<conditionalFormatting sqref="A1"><cfRule type="expression" priority="1"><formula>A1>0)");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].formulas, (std::vector<std::string>{"A1>0"}));

    // Truncations at every length never read past the end.
    const std::string tail =
        R"(<conditionalFormatting sqref="A1:B2"><cfRule type="colorScale" priority="1"><colorScale><cfvo type="min"/>)"
        R"(<cfvo type="max"/><color rgb="FFF8696B"/><color rgb="FF63BE7B"/></colorScale></cfRule><cfRule type="dataBar")"
        R"( priority="2"><dataBar><cfvo type="min"/><color rgb="FF638EC6"/></dataBar></cfRule><cfRule type="cellIs" )"
        R"(priority="3" operator="lessThan"><formula>5</formula></cfRule><cfRule type="iconSet" priority="4">)"
        R"(<iconSet iconSet="3Flags"><cfvo type="percent" val="0"/></iconSet></cfRule></conditionalFormatting>)";
    for (size_t n = 0; n <= tail.size(); ++n) (void)scan(tail.substr(0, n));
    EXPECT_EQ(scan(tail).size(), 4u);
}

TEST(CondFormat, CfvosAndColorsHelpers) {
    const auto cfvos = meta::parse_cfvos(as_bytes(R"(<cfvo type="num" val="&lt;5" gte="1"/><cfvo/><cfvo type="max")"));
    ASSERT_EQ(cfvos.size(), 2u);  // <cfvo/> has no space after the name
    EXPECT_EQ(cfvos[0], (CfVo{"num", "<5", true}));
    EXPECT_EQ(cfvos[1], (CfVo{"max", std::nullopt, std::nullopt}));

    const auto colors = meta::parse_cf_colors(as_bytes(R"(<colorScale><color indexed="3"/><color auto="1"/><color rgb="1")"));
    ASSERT_EQ(colors.size(), 3u);
    EXPECT_EQ(colors[0], (styles::Color{K::Indexed, 3, 0.0f}));
    EXPECT_EQ(colors[1].kind, K::Auto);
    EXPECT_EQ(colors[2], (styles::Color{K::Rgb, 1, 0.0f}));
}

}  // namespace
