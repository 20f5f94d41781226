// Column naming: header texts, generated names, caller-given names and the renaming that makes
// names unique, over real cell ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "types/excelsheet/column_info/column_info.hpp"
#include "types/excelsheet/column_info/dtype_from.hpp"
#include "types/excelsheet/column_info/naming.hpp"

namespace {

using namespace tavro::types::excelsheet;
using namespace tavro::types::excelsheet::column_info;
using tavro::sheetreader::core::Range;
using tavro::sheetreader::core::Value;
using Cells = std::vector<std::pair<std::pair<uint32_t, uint32_t>, Value>>;

// "name/index/absolute/from" for every column, or the error's message.
std::string render(const Result<std::vector<ColumnInfoNoDtype>>& r) {
    if (!r) return r.error().message();
    std::string out;
    // Columns are joined by single spaces. The last part is the first letter of the naming text: l
    // for looked_up, p for provided, g for generated.
    for (const auto& c : *r)
        out += (out.empty() ? "" : " ") + c.name + "/" + std::to_string(c.index) + "/" +
               std::to_string(c.absolute_index) + "/" + std::string(to_text(c.column_name_from)).substr(0, 1);
    return out;
}

std::vector<ColumnInfoNoDtype> named(std::vector<std::string> names) {
    std::vector<ColumnInfoNoDtype> out;
    for (uint64_t i = 0; i < names.size(); ++i) out.push_back({names[i], i, i, ColumnNameFrom::LookedUp});
    return out;
}

// Names are settled from left to right, and an earlier name isn't changed to suit a later one. In
// a, a, a_1 the second a takes a_1, so the literal a_1 after it becomes a_1_1. In a_1, a, a, a the
// third entry finds a_1 taken and moves on to a_2, then the last gets a_3.
TEST(ColumnNaming, Aliases) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> want;
    } cases[] = {
        {{"id", "id", "id"}, {"id", "id_1", "id_2"}},
        {{"x", "x_1", "x"}, {"x", "x_1", "x_2"}},
        {{"a", "a", "a_1"}, {"a", "a_1", "a_1_1"}},
        {{"", ""}, {"", "_1"}},
        {{"a_1", "a", "a", "a"}, {"a_1", "a", "a_2", "a_3"}},
        {{"b", "a", "b", "a", "b"}, {"b", "a", "b_1", "a_1", "b_2"}},
        {{"A", "a"}, {"A", "a"}},  // exact text
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& col : set_aliases_for_columns_info(named(c.in))) got.push_back(col.name);
        EXPECT_EQ(got, c.want);
    }
    // The gap at t_2 shows that the first free suffix is used, not one past the highest. A name
    // that isn't taken comes back without a suffix.
    TakenNames taken{"t", "t_1", "t_3"};
    EXPECT_EQ(alias_for_name("t", taken), "t_2");
    EXPECT_EQ(alias_for_name("u", taken), "u");
}

// Starting the suffix search again at _1 for each column would cost about 134 million probes here
// (16,383 * 16,384 / 2). The first column keeps the bare name, so the last suffix is 16383, not
// 16384.
TEST(ColumnNaming, ManyEqualNamesStayFast) {
    // 16,384 equal header texts (the widest xlsx sheet): every column gets its own suffix.
    std::vector<std::string> in(16'384, "v");
    auto out = set_aliases_for_columns_info(named(in));
    EXPECT_EQ(out[0].name, "v");
    EXPECT_EQ(out[1].name, "v_1");
    EXPECT_EQ(out.back().name, "v_16383");
}

// Texts, numbers and resolvable shared strings give looked-up names: 2024.0 becomes 2024, and a
// NUL inside a text is dropped. The boolean, the date, the shared reference 99 and the missing
// cell fall back to __UNNAMED__ plus the index within the range. An empty text counts as a real
// name, so the second one is renamed to _1.
TEST(ColumnNaming, FromHeaderRow) {
    auto shared = std::make_shared<tavro::turbo::structural::StringArena>();
    shared->bytes = "sharedname";
    // Text i spans the bytes from offsets[i] up to offsets[i + 1], so n texts need n + 1 offsets:
    // 0 is shared, 1 is name, and 99 has no text.
    shared->offsets = {0, 6, 10};
    // A range starting at sheet row 2, column C (2); row 0 of the range is the header.
    Cells cells{
        {{2, 2}, Value{std::string("id")}},
        {{2, 3}, Value{2024.0}},
        {{2, 4}, Value{true}},
        {{2, 5}, Value{std::string("")}},
        {{2, 6}, Value{std::string("a\0b", 3)}},
        {{2, 7}, Value{int64_t{-7}}},
        {{2, 8}, Value{tavro::sheetreader::core::SharedRef{1}}},
        {{2, 9}, Value{tavro::sheetreader::core::SharedRef{99}}},
        {{2, 10}, Value{std::string("")}},
        {{2, 11}, Value{0.5}},
        {{2, 12}, Value{tavro::sheetreader::core::DateTimeSerial{45000.0}}},
        {{3, 13}, Value{std::string("id")}},  // below the header: an empty header cell
    };
    // The range is the bounding box of the cells: sheet rows 2 to 3, columns 2 to 13. The lone
    // cell at {3, 13} widens it to twelve columns.
    Range range = Range::from_cells(cells);
    range.set_shared_strings(shared);
    // Header::Row counts from the first row of the range, so row 1 is sheet row 3. Adding
    // UINT64_MAX to the start row 2 would wrap to 1, so the last case also guards against finding
    // a header row by overflow.
    struct Case {
        const char* label;
        Header header;
        std::string want;
    } cases[] = {
        {"header row 0", Header{Header::Row{0}},
         "id/0/2/l 2024/1/3/l __UNNAMED__2/2/4/g /3/5/l ab/4/6/l -7/5/7/l name/6/8/l __UNNAMED__7/7/9/g "
         "_1/8/10/l 0.5/9/11/l __UNNAMED__10/10/12/g __UNNAMED__11/11/13/g"},
        {"header row 1", Header{Header::Row{1}},
         "__UNNAMED__0/0/2/g __UNNAMED__1/1/3/g __UNNAMED__2/2/4/g __UNNAMED__3/3/5/g __UNNAMED__4/4/6/g "
         "__UNNAMED__5/5/7/g __UNNAMED__6/6/8/g __UNNAMED__7/7/9/g __UNNAMED__8/8/10/g __UNNAMED__9/9/11/g "
         "__UNNAMED__10/10/12/g id/11/13/l"},
        {"header row past the range", Header{Header::Row{UINT64_MAX}}, ""},
    };
    for (const auto& c : cases) {
        auto r = build_available_columns_info(range, SelectedColumns{}, c.header);
        // An empty want marks the case where only the origin of the names is checked: no column
        // may claim a looked-up name.
        if (c.want.empty()) {
            ASSERT_TRUE(r);
            for (const auto& col : *r) EXPECT_EQ(col.column_name_from, ColumnNameFrom::Generated);
            continue;
        }
        EXPECT_EQ(render(r), c.want) << c.label;
    }
}

TEST(ColumnNaming, NoHeaderAndGivenNames) {
    // Five columns, sheet columns B to F.
    Cells cells{{{0, 1}, Value{int64_t{1}}}, {{0, 5}, Value{int64_t{2}}}};
    const Range range = Range::from_cells(cells);
    auto list = [](std::vector<IdxOrName> v) { return SelectedColumns{SelectedColumns::Explicit{std::move(v)}}; };
    auto names = [](std::vector<std::string> n) { return Header{Header::Names{std::move(n)}}; };
    // Without an explicit list, names go to columns by position, and surplus names add columns
    // past the data. With a list, name i belongs to the sheet column at position i: index 3 takes
    // x, which lands at range index 2 because the range starts at sheet column 1, while z for
    // column 40 is dropped. This pairing is why the list must hold integers and match the names in
    // length.
    struct Case {
        const char* label;
        Header header;
        SelectedColumns selection;
        std::string want;
    } cases[] = {
        {"no header", Header{Header::NoHeader{}}, SelectedColumns{},
         "__UNNAMED__0/0/1/g __UNNAMED__1/1/2/g __UNNAMED__2/2/3/g __UNNAMED__3/3/4/g __UNNAMED__4/4/5/g"},
        {"three names", names({"a", "b", "a"}), SelectedColumns{},
         "a/0/1/p b/1/2/p a_1/2/3/p __UNNAMED__3/3/4/g __UNNAMED__4/4/5/g"},
        {"seven names", names({"a", "b", "c", "d", "e", "f", "g"}), SelectedColumns{},
         "a/0/1/p b/1/2/p c/2/3/p d/3/4/p e/4/5/p f/5/6/p g/6/7/p"},
        {"names with a text selection", names({"a", "b"}), *SelectedColumns::parse("D:"),
         "a/0/1/p b/1/2/p __UNNAMED__2/2/3/g __UNNAMED__3/3/4/g __UNNAMED__4/4/5/g"},
        {"names for listed sheet columns", names({"x", "y", "z"}),
         list({IdxOrName::index(3), IdxOrName::index(1), IdxOrName::index(40)}),
         "y/0/1/p __UNNAMED__1/1/2/g x/2/3/p __UNNAMED__3/3/4/g __UNNAMED__4/4/5/g"},
        {"a column listed twice takes its first name", names({"x", "y"}), list({IdxOrName::index(2), IdxOrName::index(2)}),
         "__UNNAMED__0/0/1/g x/1/2/p __UNNAMED__2/2/3/g __UNNAMED__3/3/4/g __UNNAMED__4/4/5/g"},
        {"list of names", names({"a", "b"}), list({IdxOrName::name("x"), IdxOrName::name("y")}),
         "invalid parameters: use_columns can only contain integers when used with column_names, got \"x\""},
        {"lengths differ", names({"a", "b"}), list({IdxOrName::index(0)}),
         "invalid parameters: column_names and use_columns must have the same length when a header is provided"},
    };
    // The selection only decides where names go here. Columns it leaves out still come back, with
    // generated names; narrowing the set is done by select_columns.
    for (const auto& c : cases) EXPECT_EQ(render(build_available_columns_info(range, c.selection, c.header)), c.want) << c.label;

    // An empty range has no columns, except those the caller names.
    const Range empty;
    // With no cells there is no header row to read, and the result is an empty list rather than an
    // error.
    EXPECT_EQ(render(build_available_columns_info(empty, SelectedColumns{}, Header{Header::Row{0}})), "");
    EXPECT_EQ(render(build_available_columns_info(empty, SelectedColumns{}, names({"q"}))), "q/0/0/p");
}

// The listed values must survive the trip to text and back. Parsing is exact, so a capital letter
// is enough to be refused. The two enums have separate vocabularies: provided is valid as the
// origin of a name but not of a dtype.
TEST(ColumnNaming, FromTexts) {
    for (auto from : {ColumnNameFrom::Provided, ColumnNameFrom::LookedUp, ColumnNameFrom::Generated})
        EXPECT_EQ(column_name_from_text(to_text(from)), from);
    EXPECT_EQ(column_name_from_text("bogus"), std::nullopt);
    EXPECT_EQ(column_name_from_text("Provided"), std::nullopt);
    for (auto from : {DTypeFrom::ProvidedForAll, DTypeFrom::ProvidedByIndex, DTypeFrom::ProvidedByName, DTypeFrom::Guessed})
        EXPECT_EQ(dtype_from_text(to_text(from)), from);
    EXPECT_EQ(to_text(DTypeFrom::ProvidedForAll), "provided_for_all");
    EXPECT_EQ(dtype_from_text("provided"), std::nullopt);
}

// A dtype given for all columns applies to each of them. With a map, an index entry beats a name
// entry, and a column with neither is guessed. Column n has both, Int by index and Bool by name,
// and ends up as int.
TEST(ColumnInfo, DtypeChoice) {
    using tavro::types::dtype::DType;
    using tavro::types::dtype::DTypeCoercion;
    using tavro::types::dtype::DTypes;
    // Sheet columns B to D; header row 0 names them a, a, n; the data rows hold ints, texts, floats.
    Cells cells{
        {{0, 1}, Value{std::string("a")}}, {{0, 2}, Value{std::string("a")}}, {{0, 3}, Value{std::string("n")}},
        {{1, 1}, Value{int64_t{1}}},       {{1, 2}, Value{std::string("x")}}, {{1, 3}, Value{1.5}},
        {{2, 1}, Value{int64_t{2}}},       {{2, 2}, Value{std::string("y")}}, {{2, 3}, Value{2.5}},
    };
    const Range range = Range::from_cells(cells);
    auto available = build_available_columns_info(range, SelectedColumns{}, Header{Header::Row{0}});
    ASSERT_TRUE(available);
    DTypes::Map map;
    // Matches the name after renaming, so it reaches only the first column. The second has become
    // a_1 and falls through to guessing.
    map.set(IdxOrName::name("a"), DType::String);
    map.set(IdxOrName::index(3), DType::Int);   // sheet column D, even though the range starts at B
    map.set(IdxOrName::name("n"), DType::Bool);  // loses to the index entry for the same column
    struct Case {
        const char* label;
        std::optional<DTypes> dtypes;
        std::string want;
    } cases[] = {
        {"guessed", std::nullopt, "a:int:guessed a_1:string:guessed n:float:guessed"},
        {"for all", DTypes{DTypes::All{DType::Date}},
         "a:date:provided_for_all a_1:date:provided_for_all n:date:provided_for_all"},
        {"by index and name", DTypes{map}, "a:string:provided_by_name a_1:string:guessed n:int:provided_by_index"},
    };
    for (const auto& c : cases) {
        // Sampling starts at row 1 so that the header texts in row 0 don't influence the guess;
        // the rows below hold one kind of value per column.
        auto r = finalize_column_info(*available, range, 1, 3, c.dtypes, DTypeCoercion::Coerce, false);
        ASSERT_TRUE(r) << c.label << ": " << r.error().message();
        std::string got;
        for (const auto& col : *r)
            got += (got.empty() ? "" : " ") + col.name + ":" + std::string(tavro::types::dtype::to_text(col.dtype)) +
                   ":" + std::string(to_text(col.dtype_from));
        EXPECT_EQ(got, c.want) << c.label;
        for (size_t i = 0; i < r->size(); ++i) {  // positions and naming are carried over
            EXPECT_EQ((*r)[i].index, (*available)[i].index);
            EXPECT_EQ((*r)[i].absolute_index, (*available)[i].absolute_index);
            EXPECT_EQ((*r)[i].column_name_from, (*available)[i].column_name_from);
        }
    }

    // Seven names for three columns: the columns past the data cannot be guessed over a
    // non-empty sample, unless their dtype is given.
    auto seven = build_available_columns_info(range, SelectedColumns{}, Header{Header::Names{{"p", "q", "r", "s", "t", "u", "v"}}});
    ASSERT_TRUE(seven);
    // Row 0 is sampled this time, so p and r mix a text with numbers, which coercion accepts.
    // Column s, at index 3, is the first one without data and therefore the one the error names.
    auto failed = finalize_column_info(*seven, range, 0, 3, std::nullopt, DTypeCoercion::Coerce, false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::holds_alternative<tavro::error::kind::CannotRetrieveCellData>(failed.error().kind));
    EXPECT_EQ(failed.error().context, std::vector<std::string>{"could not determine dtype for column s"});
    EXPECT_TRUE(finalize_column_info(*seven, range, 0, 3, DTypes{DTypes::All{DType::String}}, DTypeCoercion::Coerce, false));
}

TEST(ColumnInfo, FromTextsReprAndEquality) {
    // The name holds a double quote, which repr writes without escaping it.
    auto a = ColumnInfo::from_texts("a\"b", 0, 2, "looked_up", "int", "guessed");
    auto b = ColumnInfo::from_texts("a\"b", 0, 2, "looked_up", "int", "guessed");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->repr(),
              "ColumnInfo(name=\"a\"b\", index=0, absolute_index=2, dtype=\"int\", dtype_from=\"guessed\", "
              "column_name_from=\"looked_up\" )");
    // Each entry differs from a in exactly one of the six fields, so a comparison that skipped a
    // field would let its entry pass as equal.
    for (auto changed : {ColumnInfo::from_texts("a", 0, 2, "looked_up", "int", "guessed"),
                         ColumnInfo::from_texts("a\"b", 1, 2, "looked_up", "int", "guessed"),
                         ColumnInfo::from_texts("a\"b", 0, 3, "looked_up", "int", "guessed"),
                         ColumnInfo::from_texts("a\"b", 0, 2, "provided", "int", "guessed"),
                         ColumnInfo::from_texts("a\"b", 0, 2, "looked_up", "float", "guessed"),
                         ColumnInfo::from_texts("a\"b", 0, 2, "looked_up", "int", "provided_for_all")}) {
        ASSERT_TRUE(changed);
        EXPECT_NE(*changed, *a);
    }
    // The texts are checked in the order name origin, dtype, dtype origin, and the first bad one
    // is reported. That is why the first case mentions only ColumnNameFrom although all three
    // texts are bogus.
    struct Case {
        const char *name_from, *dtype, *dtype_from, *want;
    } bad[] = {
        {"bogus", "bogus", "bogus", "invalid parameters: invalid ColumnNameFrom: bogus"},
        {"generated", "bogus", "bogus",
         "invalid parameters: unsupported dtype: \"bogus\" (accepted dtypes: \"null\", \"int\", \"float\", \"string\", \"boolean\", \"datetime\", \"date\", \"duration\")"},
        {"generated", "int", "bogus", "invalid parameters: invalid DTypesFrom: bogus"},
    };
    for (const auto& c : bad) {
        auto r = ColumnInfo::from_texts("x", 0, 0, c.name_from, c.dtype, c.dtype_from);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.want);
    }
}

}  // namespace
