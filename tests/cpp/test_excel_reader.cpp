// read_excel's loading: option checks, the row window, the loaded range's sizes and columns,
// table column resolution and the defined-name rendering.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/excelreader/excel_reader.hpp"
#include "types/excelsheet/loaded_range.hpp"
#include "types/exceltable/excel_table.hpp"

namespace {

namespace core = tavro::sheetreader::core;
using namespace tavro::types::excelreader;
using tavro::types::excelsheet::LoadedRange;
using tavro::types::excelsheet::SkipRows;
using tavro::types::exceltable::ExcelTable;
using tavro::types::idx_or_name::IdxOrName;
using Cells = std::vector<std::pair<std::pair<uint32_t, uint32_t>, core::Value>>;

std::string message_or_ok(const tavro::error::Result<void>& r) { return r ? "ok" : r.error().message(); }

// A header row "h" over `rows` data rows holding 1, 2, 3, ... in column 0.
core::Range int_column(uint32_t rows) {
    Cells cells{{{0, 0}, std::string("h")}};
    for (uint32_t r = 1; r <= rows; ++r) cells.push_back({{r, 0}, int64_t{r}});
    return core::Range::from_cells(std::move(cells));
}

tavro::data::ExcelSheetData owned(core::Range r) {
    return tavro::data::ExcelSheetData(tavro::data::ExcelSheetData::Owned{std::move(r)});
}

TEST(LoadOptions, ChecksRefuseValuesBeyondTheGrid) {
    struct Case {
        LoadSheetOrTableOptions o;
        std::string want;
    };
    auto with = [](auto set) {
        LoadSheetOrTableOptions o;
        set(o);
        return o;
    };
    const std::vector<Case> cases{
        {LoadSheetOrTableOptions{}, "ok"},
        {with([](auto& o) { o.schema_sample_rows = 0; }),
         "invalid parameters: schema_sample_rows cannot be 0, as it would prevent dtype inferring"},
        {with([](auto& o) { o.header_row = 1'048'575; }), "ok"},
        {with([](auto& o) { o.header_row = 1'048'576; }),
         "invalid parameters: header_row 1048576 is beyond the 1048576 rows a sheet can have"},
        {with([](auto& o) { o.n_rows = UINT64_MAX; }),
         "invalid parameters: n_rows 18446744073709551615 is more than the 1048576 rows a sheet can have"},
        {with([](auto& o) { o.schema_sample_rows = uint64_t{1} << 32; }),
         "invalid parameters: schema_sample_rows 4294967296 is more than the 1048576 rows a sheet can have"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_or_ok(c.o.check()), c.want);
}

TEST(LoadOptions, HeaderRowOptionAndHeader) {
    LoadSheetOrTableOptions o;
    EXPECT_EQ(o.header_row_option().mode, core::HeaderRow::Mode::FirstNonEmpty);
    o.skip_rows = *SkipRows::count(0);  // set, even to 0: the range starts at sheet row 0
    EXPECT_EQ(o.header_row_option().mode, core::HeaderRow::Mode::Absolute);
    o.skip_rows = SkipRows{};
    o.header_row = 3;
    EXPECT_EQ(o.header_row_option().mode, core::HeaderRow::Mode::Absolute);
    EXPECT_EQ(o.header_row_option().row, 3u);
    // The range starts at the header row, so a sheet's header is always row 0 of it.
    EXPECT_EQ(std::get<tavro::types::excelsheet::Header::Row>(o.sheet_header().value).row, 0u);
    o.header_row.reset();
    EXPECT_TRUE(std::holds_alternative<tavro::types::excelsheet::Header::NoHeader>(o.sheet_header().value));
    o.column_names = std::vector<std::string>{"x"};
    EXPECT_TRUE(std::holds_alternative<tavro::types::excelsheet::Header::Names>(o.sheet_header().value));
}

TEST(LoadOptions, RowWindow) {
    struct Case {
        uint64_t offset, height;
        std::optional<uint64_t> n_rows, sample;
        uint64_t limit, sample_end;
    };
    const std::vector<Case> cases{
        {1, 10, std::nullopt, 1000, 10, 10},
        {3, 10, 4, 1000, 7, 7},
        {1, 10, 0, 1000, 1, 1},               // n_rows=0: nothing
        {1, 10, 100, std::nullopt, 10, 10},   // more rows than the sheet has
        {1, 10, std::nullopt, 2, 10, 3},      // the sample stops early
        {6, 5, std::nullopt, 1000, 5, 5},     // offset past the end: empty window
        {1'048'577, 1'048'576, 1'048'576, 1'048'576, 1'048'576, 1'048'576},
    };
    for (const auto& c : cases) {
        const auto w = row_window(c.offset, c.height, c.n_rows, c.sample);
        EXPECT_EQ(w.limit, c.limit) << c.offset << " " << c.height;
        EXPECT_EQ(w.sample_end, c.sample_end) << c.offset << " " << c.height;
    }
}

TEST(LoadedRange, SizesFollowHeaderSkipAndRowCount) {
    // A header and 9 data rows: offset 3 with skip_rows=2, total height 9, height 7 (4 with n_rows=4).
    LoadSheetOrTableOptions o;
    o.skip_rows = *SkipRows::count(2);
    auto loaded = LoadedRange::try_new(owned(int_column(9)), o.sheet_header(), o);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->offset(), 3u);
    EXPECT_EQ(loaded->total_height(), 9u);
    EXPECT_EQ(*loaded->height(), 7u);
    EXPECT_EQ(loaded->width(), 1u);
    o.n_rows = 4;
    auto limited = LoadedRange::try_new(owned(int_column(9)), o.sheet_header(), o);
    EXPECT_EQ(*limited->height(), 4u);

    // A set of rows keeps the offset and lowers the height; the batch drops the same rows.
    o = LoadSheetOrTableOptions{};
    o.skip_rows = *SkipRows::rows(std::vector<uint64_t>{0, 1});
    auto listed = LoadedRange::try_new(owned(int_column(9)), o.sheet_header(), o);
    EXPECT_EQ(listed->offset(), 1u);
    EXPECT_EQ(*listed->height(), 7u);
    std::vector<tavro::data::DTypePromotion> promotions;
    const auto batch = listed->record_batch(promotions);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->num_rows(), 7);
    EXPECT_EQ(batch->columns()[0].int64_value(0), 3);

    // An empty range has no size, with or without a header row.
    auto empty = LoadedRange::try_new(owned(core::Range{}), LoadSheetOrTableOptions{}.sheet_header(),
                                      LoadSheetOrTableOptions{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->width(), 0u);
    EXPECT_EQ(empty->total_height(), 0u);
    EXPECT_EQ(*empty->height(), 0u);
}

TEST(LoadedRange, SkipCountAgainstTheRangeHeight) {
    // The header row counts in the height: 10 rows accept skip_rows=10 and refuse 11.
    for (const auto& [n, want] : std::vector<std::pair<uint64_t, std::string>>{
             {10, "ok"}, {11, "invalid parameters: Too many rows skipped. Max height is 10"}}) {
        LoadSheetOrTableOptions o;
        o.skip_rows = *SkipRows::count(n);
        auto r = LoadedRange::try_new(owned(int_column(9)), o.sheet_header(), o);
        EXPECT_EQ(r ? std::string("ok") : r.error().message(), want);
        if (r) {
            EXPECT_EQ(*r->height(), 0u);
        }
    }
}

core::Table sales_table() {
    // Columns a, b, c at sheet columns C to E.
    core::Table t;
    t.name = "Sales";
    t.sheet_name = "Data";
    t.columns = {"a", "b", "c"};
    t.data = core::Range::from_cells({{{0, 2}, std::string("a")}, {{0, 3}, std::string("b")}, {{0, 4}, std::string("c")},
                                      {{1, 2}, int64_t{1}}, {{1, 3}, int64_t{2}}, {{1, 4}, int64_t{3}}});
    return t;
}

TEST(ExcelTable, SelectionResolvesAgainstTheTableColumns) {
    const auto t = sales_table();
    auto r = ExcelTable::extract_selected_columns_and_table_columns(
        t, {IdxOrName::name("c"), IdxOrName::name("a"), IdxOrName::index(0)});
    ASSERT_TRUE(r);
    // Names in selection order, so each name stays with its column; index 0 (sheet column A) is
    // outside the table and names nothing.
    EXPECT_EQ(r->first, (std::vector<std::string>{"c", "a"}));
    ASSERT_EQ(r->second.size(), 3u);
    EXPECT_EQ(std::get<int64_t>(r->second[0].value), 4);
    EXPECT_EQ(std::get<int64_t>(r->second[1].value), 2);

    auto missing = ExcelTable::extract_selected_columns_and_table_columns(t, {IdxOrName::name("zz")});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "column with name \"zz\" not found\nContext:\n    0: available columns are: [\"a\", \"b\", \"c\"]\n");
}

TEST(ExcelTable, NamesFromTheTableWithoutAHeaderRow) {
    LoadSheetOrTableOptions o;
    o.header_row.reset();
    o.selected_columns.value = tavro::types::excelsheet::SelectedColumns::Explicit{{IdxOrName::name("c"), IdxOrName::name("a")}};
    o.dtypes = tavro::types::dtype::DTypes{tavro::types::dtype::DTypes::All{tavro::types::dtype::DType::String}};
    auto t = ExcelTable::try_new(sales_table(), o);
    ASSERT_TRUE(t) << t.error().message();
    const auto& sel = t->range.selected_columns();
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[0].name, "c");
    EXPECT_EQ(sel[0].absolute_index, 4u);
    EXPECT_EQ(sel[1].name, "a");
    EXPECT_EQ(sel[1].absolute_index, 2u);

    // A repeated column fails the length check of the naming step.
    o.selected_columns.value = tavro::types::excelsheet::SelectedColumns::Explicit{{IdxOrName::name("a"), IdxOrName::name("a")}};
    auto repeated = ExcelTable::try_new(sales_table(), o);
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message(),
              "invalid parameters: column_names and use_columns must have the same length when a header is provided");
}

TEST(DefinedName, ReprCutsLongFormulasAtACharacterBoundary) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Sheet1!$A$1", "DefinedName<n (Sheet1!$A$...)>"},
        {"ab", "DefinedName<n (ab)>"},
        {"0123456789", "DefinedName<n (0123456789...)>"},
        // The 10-byte cut would split "é": the formula is shown whole.
        {"012345678\xc3\xa9x", "DefinedName<n (012345678\xc3\xa9x)>"},
    };
    for (const auto& [formula, want] : cases) EXPECT_EQ(defined_name_repr({"n", formula}), want);
}

}  // namespace
