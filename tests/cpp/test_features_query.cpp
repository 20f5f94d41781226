// Dependency queries over model workbooks: value cells as precedents, dependents of any cell,
// references across sheets, what the answer cannot follow, and long chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "turbo/features/query/query.hpp"

namespace {

using namespace tavro::turbo::features::query;
namespace model = tavro::turbo::write::model;

// cells: (sheet, row, col, text); a text starting with '=' is a formula.
model::Workbook book(size_t sheets, const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::string>>& cells) {
    model::Workbook wb;
    for (size_t i = 0; i < sheets; ++i) wb.sheets.push_back(model::Sheet::new_("S" + std::to_string(i)));
    for (const auto& [s, r, c, text] : cells) {
        model::Cell cell;
        cell.col = c + 1;
        if (text.starts_with('=')) {
            model::Formula f;
            f.text = text.substr(1);
            cell.value = f;
        } else {
            cell.value = model::Number{std::stod(text)};
        }
        auto& rows = wb.sheets[s].rows;
        if (rows.empty() || rows.back().number != r + 1) {
            model::Row row;
            row.number = r + 1;
            rows.push_back(row);
        }
        rows.back().cells.push_back(std::move(cell));
    }
    return wb;
}

TEST(FeaturesQuery, AcrossSheetsAndWhatCannotBeFollowed) {
    const auto q = WorkbookQuery::build(book(3, {
        {0, 0, 0, "1"},
        {1, 0, 0, "2"},
        {1, 4, 1, "=S0!A1*2"},
        {2, 0, 0, "=SUM(S0:S1!A1)"},
        {2, 0, 1, "=Missing!A1+S2!A1"},
        {2, 1, 0, "=SUM(1:1)"},  // the whole first row of its own sheet
    }));
    struct Case {
        Mode mode;
        std::vector<CellKey> seeds, cells, unresolved;
    };
    const std::vector<Case> cases = {
        {Mode::Precedents, {{2, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, {}},
        {Mode::PrecedentsDeep, {{2, 0, 1}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{2, 0, 1}}},
        {Mode::Precedents, {{2, 1, 0}}, {{2, 0, 0}, {2, 0, 1}}, {}},
        {Mode::Dependents, {{0, 0, 0}}, {{1, 4, 1}, {2, 0, 0}}, {{2, 0, 1}}},
        {Mode::DependentsDeep, {{1, 0, 0}}, {{2, 0, 0}, {2, 0, 1}, {2, 1, 0}}, {}},
        {Mode::Roots, {}, {{1, 4, 1}, {2, 0, 0}}, {}},
    };
    for (const Case& c : cases) {
        const QueryResult r = q.run(c.seeds, c.mode);
        EXPECT_EQ(r.cells, c.cells) << static_cast<int>(c.mode);
        EXPECT_EQ(r.unresolved, c.unresolved) << static_cast<int>(c.mode);
    }
}

TEST(FeaturesQuery, LongChainsWalkWithoutRecursion) {
    constexpr uint32_t n = 100'000;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::string>> cells = {{0, 0, 0, "1"}};
    for (uint32_t i = 1; i < n; ++i) cells.emplace_back(0, i, 0, "=A" + std::to_string(i) + "+1");
    const auto q = WorkbookQuery::build(book(1, cells));
    EXPECT_EQ(q.run({{0, 0, 0}}, Mode::Impact).cells.size(), n - 1);
    const auto deep = q.run({{0, n - 1, 0}}, Mode::PrecedentsDeep).cells;
    ASSERT_EQ(deep.size(), n - 1);
    EXPECT_EQ(deep.front(), (CellKey{0, 0, 0}));
    EXPECT_EQ(q.run({}, Mode::Roots).cells, (std::vector<CellKey>{{0, 1, 0}}));
    EXPECT_FALSE(q.run({{0, 0, 0}}, Mode::Impact).truncated);
    // At the step limit the answer stops and says so.
    for (const Mode m : {Mode::Impact, Mode::PrecedentsDeep, Mode::Dependents}) {
        const QueryResult cut = q.run({{0, m == Mode::PrecedentsDeep ? n - 1 : 0, 0}}, m, 1000);
        EXPECT_TRUE(cut.truncated);
        EXPECT_LE(cut.cells.size(), 1000u);
    }
}

}  // namespace
