// Scan columns, the string dictionary and the formula column.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pool/pool.hpp"
#include "turbo/scan/columns.hpp"
#include "turbo/scan/formula_column.hpp"

namespace {

using namespace tavro::turbo::scan;
using K = Column::Kind;

TEST(ScanColumns, PromotionTable) {
    struct Case {
        K before;
        char pushed;  // n number, s string, 0 null
        K after;
    };
    const Case cases[] = {
        {K::Empty, 'n', K::Numeric}, {K::Empty, 's', K::Str},       {K::Empty, 0, K::Empty},
        {K::Numeric, 'n', K::Numeric}, {K::Numeric, 's', K::Mixed}, {K::Numeric, 0, K::Numeric},
        {K::Str, 'n', K::Mixed},     {K::Str, 's', K::Str},         {K::Str, 0, K::Str},
        {K::Mixed, 'n', K::Mixed},   {K::Mixed, 's', K::Mixed},     {K::Mixed, 0, K::Mixed},
    };
    for (const auto& c : cases) {
        Column col = Column::of_kind(c.before);
        if (c.pushed == 'n') col.push_num(3, 1.0);
        if (c.pushed == 's') col.push_str(3, 0);
        if (c.pushed == 0) col.push_null(3);
        EXPECT_EQ(col.kind(), c.after) << int(c.before) << " " << c.pushed;
        EXPECT_EQ(col.len(), c.after == K::Empty ? 0u : 4u);
    }
}

TEST(ScanColumns, ValuesLandOnTheirRow) {
    Column c;
    c.push_num(0, 1);
    c.push_str(1, 7);
    c.push_num(3, 2.5);
    c.push_num(0, 9);   // a later duplicate wins
    c.push_null(3);     // a valueless duplicate does not erase
    ASSERT_EQ(c.kind(), K::Mixed);
    const auto& v = std::get<Column::Mixed>(c.data).values;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], MixedValue::num(9));
    EXPECT_EQ(v[1], MixedValue::str(7));
    EXPECT_EQ(v[2], MixedValue::null());
    EXPECT_EQ(v[3], MixedValue::num(2.5));

    Column n;
    n.push_num(70, std::nan(""));  // a present NaN stays present
    n.pad_to(130);
    const auto& num = std::get<Column::Numeric>(n.data);
    EXPECT_EQ(num.bits, 130u);
    EXPECT_EQ(num.validity.size(), 3u);
    EXPECT_TRUE(num.valid(70));
    EXPECT_FALSE(num.valid(69));
    EXPECT_FALSE(num.valid(129));
}

TEST(ScanColumns, DictInternsOnceInOrder) {
    Dict d;
    EXPECT_EQ(d.intern("b"), 0u);
    EXPECT_EQ(d.intern(""), 1u);
    EXPECT_EQ(d.intern("a"), 2u);
    EXPECT_EQ(d.intern("b"), 0u);
    EXPECT_EQ(d.intern(""), 1u);
    EXPECT_EQ(d.intern(std::string("x\0y", 3)), 3u);
    EXPECT_EQ(d.intern(std::string("x\0z", 3)), 4u);
    d.intern("\xff");
    EXPECT_EQ(d.strings(), (std::vector<std::string>{"b", "", "a", std::string("x\0y", 3), std::string("x\0z", 3),
                                                     "\xEF\xBF\xBD"}));
    EXPECT_EQ(d.get(99), "");
}

// Different strings whose hashes are equal must still get different codes, and each must find
// its own code again: the table is keyed by hash, so this path decides correctness.
TEST(ScanColumns, DictKeepsStringsApartWhenHashesCollide) {
    Dict d;
    EXPECT_EQ(d.intern_hashed("a", 42), 0u);
    EXPECT_EQ(d.intern_hashed("b", 42), 1u);
    EXPECT_EQ(d.intern_hashed("c", 42), 2u);
    EXPECT_EQ(d.intern_hashed("b", 42), 1u);
    EXPECT_EQ(d.intern_hashed("c", 42), 2u);
    EXPECT_EQ(d.intern_hashed("a", 42), 0u);
    EXPECT_EQ(d.intern("a"), 3u);  // its real hash is another key: a different entry, as hashed
    EXPECT_EQ(d.strings(), (std::vector<std::string>{"a", "b", "c", "a"}));

    // Merging by the stored hashes gives the codes plain interning gives.
    Dict from, plain, merged;
    for (const char* s : {"x", "y", "x", "", "z"}) from.intern(s);
    for (const char* s : {"z", "q"}) {
        plain.intern(s);
        merged.intern(s);
    }
    for (uint32_t i = 0; i < from.size(); ++i) {
        EXPECT_EQ(merged.intern_hashed(from.get(i), from.hashes[i]), plain.intern(from.get(i)));
    }
    EXPECT_EQ(merged.strings(), plain.strings());
}

TEST(ScanFormulaColumn, SharedFormulasExpandFromTheirMaster) {
    FormulaColumn f;
    const uint32_t master = f.texts.intern("A1*2");
    f.anchors = {{0, master, 0, 1}};
    f.entries = {
        {FEntry::Kind::Shared, 0, 0, 0, 0, {}, 0, 1},   // the master itself, B2
        {FEntry::Kind::Shared, 0, 0, 0, 0, {}, 1, 1},   // B3
        {FEntry::Kind::Shared, 0, 5, 0, 0, {}, 2, 1},   // si without a master
        {FEntry::Kind::Array, f.texts.intern("SUM(A1:A3)"), 0, 0, 0, {0, 2, 2, 2}, 0, 2},
        {FEntry::Kind::Plain, f.texts.intern("B1"), 0, 0, 0, {}, 4, 0},
        {FEntry::Kind::DataTable, f.texts.intern(" t=\"dataTable\"/"), 0, 0, 0, {}, 5, 0},
        {FEntry::Kind::Shared, 0, 4000000000u, 0, 0, {}, 6, 0},  // huge si: no giant index
    };
    f.anchors.push_back({4000000000u, f.texts.intern("C$1+D1"), 3, 0});
    f.fill_deltas();
    EXPECT_EQ(f.entries[1].row_delta, 1);
    EXPECT_EQ(f.entries[1].col_delta, 0);
    const auto rows = f.materialize_export_rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].text, "A1*2");
    EXPECT_EQ(rows[1].text, "A2*2");
    EXPECT_EQ(rows[1].kind, "shared");
    EXPECT_EQ(rows[2].text, "");
    EXPECT_EQ(rows[3].kind, "array");
    EXPECT_EQ(rows[3].reference, "C1:C3");
    EXPECT_EQ(rows[4].reference, std::nullopt);
    EXPECT_EQ(rows[5].text, " t=\"dataTable\"/");
    EXPECT_EQ(rows[5].kind, "dataTable");
    EXPECT_EQ(rows[6].text, "C$1+D4");
}

TEST(ScanFormulaColumn, LaterMasterWinsAndChunksKeepOrder) {
    FormulaColumn f;
    f.anchors = {{0, f.texts.intern("A1"), 0, 0}, {0, f.texts.intern("B1"), 0, 0}};
    for (uint32_t i = 0; i < 4097; ++i) f.entries.push_back({FEntry::Kind::Shared, 0, 0, 0, 0, {}, i, 0});
    f.fill_deltas();
    std::vector<ExportRow> one, many;
    {
        tavro::pool::ScopedLimit lim(1);
        one = f.materialize_export_rows();
    }
    many = f.materialize_export_rows();
    ASSERT_EQ(one.size(), 4097u);
    EXPECT_EQ(one, many);
    EXPECT_EQ(one[0].text, "B1");
    EXPECT_EQ(one[4096].text, "B4097");
    EXPECT_TRUE(FormulaColumn::empty().materialize_export_rows().empty());
}

}  // namespace
