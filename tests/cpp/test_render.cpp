// Text forms of a loaded sheet's records: the frozen-pane cell, coded values by name (with the
// enum names kept beside their enums) and ARGB colours.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "turbo/driver/render.hpp"
#include "turbo/structural/records.hpp"

namespace {

using namespace tavro::turbo;

meta::SheetViewMeta view_with(meta::PaneState state, std::optional<std::pair<uint32_t, uint32_t>> cell) {
    meta::SheetViewMeta v;
    meta::PaneMeta p;
    p.state = state;
    p.top_left_cell = cell;
    v.pane = p;
    return v;
}

TEST(FreezePanes, OnlyFrozenPanesWithACellNameOne) {
    using S = meta::PaneState;
    struct Case {
        std::optional<meta::SheetViewMeta> view;
        std::optional<std::string> want;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {meta::SheetViewMeta{}, std::nullopt},  // a view without a pane
        {view_with(S::Frozen, std::pair{2u, 1u}), "B3"},
        {view_with(S::FrozenSplit, std::pair{0u, 26u}), "AA1"},
        {view_with(S::Split, std::pair{2u, 1u}), std::nullopt},
        {view_with(S::Frozen, std::nullopt), std::nullopt},
        // The last coordinates still name a cell: nothing wraps back to column A or row 0.
        {view_with(S::Frozen, std::pair{UINT32_MAX, UINT32_MAX}), "MWLQKWV4294967296"},
    };
    for (const auto& c : cases) EXPECT_EQ(driver::freeze_panes_text(c.view), c.want);
}

TEST(Names, CodedValuesAndEnums) {
    EXPECT_EQ(driver::sheet_state_name(0), "visible");
    EXPECT_EQ(driver::sheet_state_name(1), "hidden");
    EXPECT_EQ(driver::sheet_state_name(2), "veryHidden");
    EXPECT_EQ(driver::chart_anchor_kind_name(0), "twoCell");
    EXPECT_EQ(driver::chart_anchor_kind_name(1), "oneCell");
    EXPECT_EQ(driver::chart_anchor_kind_name(2), "absolute");
    // A value out of range is a broken invariant, never a read past the table.
    EXPECT_THROW(driver::sheet_state_name(3), std::logic_error);
    EXPECT_THROW(driver::chart_anchor_kind_name(3), std::logic_error);

    using P = meta::ActivePane;
    EXPECT_EQ(meta::to_string(P::BottomRight), "bottomRight");
    EXPECT_EQ(meta::to_string(P::TopRight), "topRight");
    EXPECT_EQ(meta::to_string(P::BottomLeft), "bottomLeft");
    EXPECT_EQ(meta::to_string(P::TopLeft), "topLeft");
    EXPECT_EQ(meta::to_string(meta::PaneState::Split), "split");
    EXPECT_EQ(meta::to_string(meta::PaneState::Frozen), "frozen");
    EXPECT_EQ(meta::to_string(meta::PaneState::FrozenSplit), "frozenSplit");
    EXPECT_THROW(meta::to_string(static_cast<P>(9)), std::logic_error);

    using K = structural::ChartType::Kind;
    const std::pair<K, const char*> charts[] = {{K::Bar, "bar"},         {K::Line, "line"},   {K::Pie, "pie"},
                                                {K::Scatter, "scatter"}, {K::Area, "area"},   {K::Radar, "radar"},
                                                {K::Bubble, "bubble"},   {K::Doughnut, "doughnut"}};
    for (const auto& [kind, name] : charts) EXPECT_EQ(structural::to_string(structural::ChartType{kind, ""}), name);
    EXPECT_EQ(structural::to_string(structural::ChartType{K::Other, "ofPieChart"}), "ofPieChart");
}

TEST(ArgbHex, EightUpperCaseDigitsAlphaFirst) {
    EXPECT_EQ(driver::argb_hex(0xFF00FF00u), "FF00FF00");
    EXPECT_EQ(driver::argb_hex(0x0000000Au), "0000000A");
    EXPECT_EQ(driver::argb_hex(0xDEADBEEFu), "DEADBEEF");
    EXPECT_EQ(driver::argb_hex(0u), "00000000");
}

}  // namespace
