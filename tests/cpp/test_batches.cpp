// The record batches of a loaded sheet: values (shared arrays, nullability), error cells,
// formulas (kind dictionary in order of first occurrence, ref only for array formulas) and
// legacy comments (author dictionary, out-of-range authors, A1 refs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrow/builder.hpp"
#include "turbo/driver/batches.hpp"

namespace {

using namespace tavro;
using namespace tavro::turbo;

arrow::Array utf8(std::initializer_list<const char*> values) {
    arrow::Utf8Builder b;
    for (const char* v : values) {
        if (v) {
            EXPECT_TRUE(b.append(v).has_value());
        } else {
            b.append_null();
        }
    }
    return b.finish();
}

std::vector<std::string> strings(const arrow::Array& a) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < a.length(); ++i) out.push_back(a.is_null(i) ? "<null>" : std::string(a.string_value(i)));
    return out;
}

// A dictionary column decoded to its strings.
std::vector<std::string> decoded(const arrow::Array& a) {
    std::vector<std::string> out;
    const arrow::Array dict = a.dictionary();
    for (int64_t i = 0; i < a.length(); ++i) out.emplace_back(dict.string_value(a.int32_value(i)));
    return out;
}

std::vector<uint32_t> uints(const arrow::Array& a) {
    std::vector<uint32_t> out;
    for (int64_t i = 0; i < a.length(); ++i) out.push_back(a.uint32_value(i));
    return out;
}

TEST(ValuesBatch, FieldsFollowTheColumnsAndShareTheirArrays) {
    passes::TurboSheet s;
    s.column_names = {"full", "gappy", "no array"};
    s.arrays = {utf8({"a", "b"}), utf8({"a", nullptr})};
    s.nrows = 2;
    auto batch = driver::values_batch(s);
    ASSERT_TRUE(batch.has_value()) << batch.error().message;
    // A name without an array is dropped; nullable exactly for a column holding a null.
    const std::vector<arrow::Field> want{{"full", arrow::TypeId::Utf8, false}, {"gappy", arrow::TypeId::Utf8, true}};
    EXPECT_EQ(batch->schema().fields, want);
    ASSERT_EQ(batch->columns().size(), 2u);
    EXPECT_EQ(batch->columns()[0].data(), s.arrays[0].data());  // shared, not copied

    // A header without data rows: the empty columns are nullable.
    passes::TurboSheet header_only;
    header_only.column_names = {"x"};
    header_only.arrays = {utf8({})};
    auto empty = driver::values_batch(header_only);
    ASSERT_TRUE(empty.has_value()) << empty.error().message;
    EXPECT_EQ(empty->schema().fields, (std::vector<arrow::Field>{{"x", arrow::TypeId::Utf8, true}}));
    EXPECT_EQ(empty->num_rows(), 0);
}

TEST(ValuesBatch, NoColumnsKeepsTheRowCount) {
    passes::TurboSheet s;
    s.column_names = {"orphan"};
    s.nrows = 5;
    auto batch = driver::values_batch(s);
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->num_rows(), 5);
    EXPECT_TRUE(batch->columns().empty());
}

TEST(ErrorsBatch, OneRowPerErrorCell) {
    auto batch = driver::errors_batch({{"#DIV/0!", 0, 3}, {"#N/A", 7, 0}});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(uints(batch->columns()[0]), (std::vector<uint32_t>{0, 7}));
    EXPECT_EQ(uints(batch->columns()[1]), (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(strings(batch->columns()[2]), (std::vector<std::string>{"#DIV/0!", "#N/A"}));

    auto none = driver::errors_batch({});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->num_rows(), 0);
    EXPECT_EQ(none->schema().fields.size(), 3u);  // the columns exist even when empty
}

TEST(FormulasBatch, KindsInOrderOfFirstUseAndRefOnlyForArrays) {
    using K = scan::FEntry::Kind;
    scan::FormulaColumn f;
    const uint32_t sum = f.texts.intern("SUM(A1:A3)");
    const uint32_t arr = f.texts.intern("A1:A2*2");
    f.entries.push_back({.kind = K::Array, .text = arr, .range = {0, 1, 1, 1}, .row = 0, .col = 1});
    f.entries.push_back({.kind = K::Plain, .text = sum, .range = {}, .row = 1, .col = 2});
    f.entries.push_back({.kind = K::Plain, .text = sum, .range = {}, .row = 2, .col = 2});
    auto batch = driver::formulas_to_batch(f);
    ASSERT_TRUE(batch.has_value()) << batch.error().message;
    ASSERT_EQ(batch->columns().size(), 5u);
    EXPECT_EQ(uints(batch->columns()[0]), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(uints(batch->columns()[1]), (std::vector<uint32_t>{1, 2, 2}));
    EXPECT_EQ(strings(batch->columns()[2].dictionary()), (std::vector<std::string>{"array", "plain"}));
    EXPECT_EQ(decoded(batch->columns()[2]), (std::vector<std::string>{"array", "plain", "plain"}));
    EXPECT_EQ(strings(batch->columns()[3]), (std::vector<std::string>{"A1:A2*2", "SUM(A1:A3)", "SUM(A1:A3)"}));
    EXPECT_EQ(strings(batch->columns()[4]), (std::vector<std::string>{"B1:B2", "<null>", "<null>"}));
    EXPECT_TRUE(batch->schema().fields[4].nullable);
}

TEST(CommentsBatch, AuthorsDictionaryAndRefs) {
    structural::SheetComments c;
    c.authors = {"Ann", "Bob"};
    c.comments = {{.text = "first", .row = 0, .col = 0, .author_id = 1},
                  {.text = "orphan", .row = 9, .col = 27, .author_id = 7},  // no such author
                  {.text = "again", .row = 2, .col = 1, .author_id = 1},
                  {.text = "", .row = 3, .col = 3, .author_id = 0}};
    auto batch = driver::comments_to_batch(c);
    ASSERT_TRUE(batch.has_value()) << batch.error().message;
    EXPECT_EQ(strings(batch->columns()[0]), (std::vector<std::string>{"A1", "AB10", "B3", "D4"}));
    EXPECT_EQ(strings(batch->columns()[1].dictionary()), (std::vector<std::string>{"Bob", "", "Ann"}));
    EXPECT_EQ(decoded(batch->columns()[1]), (std::vector<std::string>{"Bob", "", "Bob", "Ann"}));
    EXPECT_EQ(strings(batch->columns()[2]), (std::vector<std::string>{"first", "orphan", "again", ""}));
}

TEST(Batches, InvalidTextIsAnErrorNotABrokenArray) {
    // Texts reach the batches as read; one that is not UTF-8 must fail the build of the batch.
    auto errors = driver::errors_batch({{"\xff", 0, 0}});
    EXPECT_FALSE(errors.has_value());
    structural::SheetComments c;
    c.comments = {{.text = "\xc3", .row = 0, .col = 0, .author_id = 0}};
    EXPECT_FALSE(driver::comments_to_batch(c).has_value());
}

}  // namespace
