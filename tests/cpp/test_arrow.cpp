#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "arrow/builder.hpp"
#include "arrow/export.hpp"
#include "arrow/import.hpp"

using namespace tavro::arrow;

namespace {

// Reads the C structures directly: these helpers are the consumer's view of the layout.
bool bit(const void* buf, int64_t i) { return (static_cast<const uint8_t*>(buf)[i / 8] >> (i % 8)) & 1; }

template <class T>
T value_at(const ArrowArray& a, int buffer, int64_t i) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(a.buffers[buffer]) + i * static_cast<int64_t>(sizeof(T)), sizeof v);
    return v;
}

std::string utf8_at(const ArrowArray& a, int64_t i) {
    const auto start = value_at<int32_t>(a, 1, i), end = value_at<int32_t>(a, 1, i + 1);
    return std::string(static_cast<const char*>(a.buffers[2]) + start, static_cast<std::size_t>(end - start));
}

// Owns an exported pair and releases whatever is still unreleased at the end.
struct Exported {
    ArrowSchema schema{};
    ArrowArray array{};
    ~Exported() {
        if (schema.release) schema.release(&schema);
        if (array.release) array.release(&array);
    }
};

Exported export_column(const Array& a, std::string name = "c", bool nullable = true) {
    Exported e;
    EXPECT_TRUE(export_field(Field{std::move(name), a.type(), nullable}, &e.schema).has_value());
    export_array(a, &e.array);
    return e;
}

Array utf8(std::initializer_list<const char*> values) {
    Utf8Builder b;
    for (const char* v : values) {
        if (v == nullptr) {
            b.append_null();
        } else {
            EXPECT_TRUE(b.append(v).has_value());
        }
    }
    return b.finish();
}

}  // namespace

// ---------------------------------------------------------------- layouts of each builder

TEST(ArrowLayout, FixedWidthTypes) {
    Int64Builder i64;
    i64.append(-5);
    i64.append_null();
    i64.append(std::numeric_limits<int64_t>::max());
    Float64Builder f64;
    f64.append(1.5);
    f64.append_null();
    f64.append(std::nan(""));  // a present NaN is a value, not a null
    UInt32Builder u32;
    u32.append(0);
    u32.append_null();
    u32.append(4294967295u);
    Date32Builder date;
    date.append(19723);
    date.append_null();
    date.append(-1);
    TimestampMsBuilder ts;
    ts.append(1704067200000);
    ts.append_null();
    ts.append(-1);
    DurationMsBuilder dur;
    dur.append(86400000);
    dur.append_null();
    dur.append(0);

    struct Case {
        Array array;
        const char* format;
        int size;
    };
    const Case cases[] = {
        {i64.finish(), "l", 8},       {f64.finish(), "g", 8},      {u32.finish(), "I", 4},
        {date.finish(), "tdD", 4},    {ts.finish(), "tsm:", 8},    {dur.finish(), "tDm", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Exported e = export_column(c.array, "col");
        EXPECT_STREQ(e.schema.format, c.format);
        EXPECT_STREQ(e.schema.name, "col");
        EXPECT_EQ(e.schema.flags, ARROW_FLAG_NULLABLE);
        EXPECT_EQ(e.schema.n_children, 0);
        EXPECT_EQ(e.schema.dictionary, nullptr);
        EXPECT_EQ(e.schema.metadata, nullptr);
        EXPECT_EQ(e.array.length, 3);
        EXPECT_EQ(e.array.null_count, 1);
        EXPECT_EQ(e.array.offset, 0);
        EXPECT_EQ(e.array.n_buffers, 2);
        EXPECT_EQ(e.array.n_children, 0);
        ASSERT_NE(e.array.buffers[0], nullptr);
        EXPECT_TRUE(bit(e.array.buffers[0], 0));
        EXPECT_FALSE(bit(e.array.buffers[0], 1));
        EXPECT_TRUE(bit(e.array.buffers[0], 2));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e.array.buffers[1]) % 64, 0u);
    }
    // The values themselves, read through the C structures.
    Exported e0 = export_column(cases[0].array);
    EXPECT_EQ(value_at<int64_t>(e0.array, 1, 0), -5);
    EXPECT_EQ(value_at<int64_t>(e0.array, 1, 2), std::numeric_limits<int64_t>::max());
    Exported e1 = export_column(cases[1].array);
    EXPECT_EQ(value_at<double>(e1.array, 1, 0), 1.5);
    EXPECT_TRUE(std::isnan(value_at<double>(e1.array, 1, 2)));
    EXPECT_TRUE(cases[1].array.is_valid(2));
    EXPECT_EQ(value_at<uint32_t>(export_column(cases[2].array).array, 1, 2), 4294967295u);
    EXPECT_EQ(value_at<int32_t>(export_column(cases[3].array).array, 1, 0), 19723);
    EXPECT_EQ(cases[4].array.int64_value(0), 1704067200000);
    EXPECT_EQ(cases[5].array.int64_value(0), 86400000);
}

TEST(ArrowLayout, NoNullsMeansNoValidityBitmap) {
    Float64Builder b;
    const double vs[] = {1, 2, 3};
    b.append_values(vs);
    const Array a = b.finish();
    Exported e = export_column(a, "x", false);
    EXPECT_EQ(e.schema.flags, 0);
    EXPECT_EQ(e.array.null_count, 0);
    EXPECT_EQ(e.array.buffers[0], nullptr);
    EXPECT_EQ(value_at<double>(e.array, 1, 2), 3.0);

    // An empty array still points at real (empty) value buffers.
    Exported empty = export_column(Utf8Builder().finish());
    EXPECT_EQ(empty.array.length, 0);
    EXPECT_NE(empty.array.buffers[1], nullptr);
    EXPECT_NE(empty.array.buffers[2], nullptr);
    EXPECT_EQ(value_at<int32_t>(empty.array, 1, 0), 0);
}

TEST(ArrowLayout, NullAndAllNullColumns) {
    Exported n = export_column(make_null_array(5));
    EXPECT_STREQ(n.schema.format, "n");
    EXPECT_EQ(n.array.length, 5);
    EXPECT_EQ(n.array.null_count, 5);
    EXPECT_EQ(n.array.n_buffers, 0);

    // A Float64 column of nulls only (what an empty sheet column becomes).
    Float64Builder b;
    b.append_null(11);
    Exported f = export_column(b.finish());
    EXPECT_EQ(f.array.null_count, 11);
    for (int i = 0; i < 11; ++i) EXPECT_FALSE(bit(f.array.buffers[0], i));
    EXPECT_EQ(static_cast<const uint8_t*>(f.array.buffers[0])[1] & 0xF8, 0);  // padding bits clear
}

TEST(ArrowLayout, BooleansAreBitPackedLsbFirst) {
    BooleanBuilder b;
    const bool pattern[] = {true, false, true, true, false, false, false, true, false, true};
    for (int i = 0; i < 10; ++i) {
        if (i == 4) {
            b.append_null();
        } else {
            b.append(pattern[i]);
        }
    }
    const Array a = b.finish();
    Exported e = export_column(a);
    EXPECT_STREQ(e.schema.format, "b");
    EXPECT_EQ(e.array.n_buffers, 2);
    EXPECT_EQ(e.array.null_count, 1);
    const auto* data = static_cast<const uint8_t*>(e.array.buffers[1]);
    EXPECT_EQ(data[0], 0b10001101);  // bits 0, 2, 3, 7
    EXPECT_EQ(data[1], 0b00000010);  // bit 9
    const auto* valid = static_cast<const uint8_t*>(e.array.buffers[0]);
    EXPECT_EQ(valid[0], 0b11101111);  // slot 4 is null
    EXPECT_EQ(valid[1], 0b00000011);
    EXPECT_TRUE(a.bool_value(9));
    EXPECT_TRUE(a.is_null(4));
}

TEST(ArrowLayout, NullsAfterManyValidSlots) {
    // The validity bitmap is made only at the first null and must mark all earlier slots valid.
    Int64Builder b;
    for (int i = 0; i < 70; ++i) b.append(i);
    b.append_null(3);
    b.append(70);
    const Array a = b.finish();
    EXPECT_EQ(a.null_count(), 3);
    for (int i = 0; i < 74; ++i) EXPECT_EQ(a.is_null(i), i >= 70 && i < 73) << i;
}

TEST(ArrowLayout, Utf8OffsetsAndBytes) {
    const Array a = utf8({"a", nullptr, "bcd", "", "\xC3\xA9"});
    Exported e = export_column(a);
    EXPECT_STREQ(e.schema.format, "u");
    EXPECT_EQ(e.array.n_buffers, 3);
    EXPECT_EQ(e.array.null_count, 1);
    const int32_t offsets[] = {0, 1, 1, 4, 4, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(value_at<int32_t>(e.array, 1, i), offsets[i]) << i;
    EXPECT_EQ(std::string(static_cast<const char*>(e.array.buffers[2]), 6), "abcd\xC3\xA9");
    EXPECT_FALSE(bit(e.array.buffers[0], 1));
    EXPECT_EQ(utf8_at(e.array, 4), "\xC3\xA9");
    EXPECT_EQ(a.string_value(2), "bcd");
}

TEST(ArrowLayout, Utf8RefusesWhatItCannotHold) {
    Utf8Builder b;
    ASSERT_TRUE(b.append("abc").has_value());

    // Text past the reach of int32 offsets. The view covers reserved but untouched address
    // space, so nothing of this size is ever allocated: the append is refused before copying.
    const std::size_t huge = static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) + 16;
    void* region = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const char* p = static_cast<const char*>(region);
    const std::size_t room = static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) - 3;
    const auto over = b.append(std::string_view(p, room + 1));
    ASSERT_FALSE(over.has_value());
    EXPECT_NE(over.error().message.find("2147483647"), std::string::npos) << over.error().message;
    EXPECT_FALSE(b.append(std::string_view(p, huge)).has_value());
    munmap(region, huge);

    const auto bad = b.append("ok\xFF");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message.find("UTF-8"), std::string::npos);

    // Failed appends left the builder as it was.
    ASSERT_TRUE(b.append("d").has_value());
    const Array a = b.finish();
    ASSERT_EQ(a.length(), 2);
    EXPECT_EQ(a.string_value(0), "abc");
    EXPECT_EQ(a.string_value(1), "d");
}

TEST(ArrowLayout, DictionaryOverSharedValues) {
    const Array values = utf8({"a", "b", "c"});
    DictionaryBuilder b(values);
    for (int32_t k : {0, 1, 0}) ASSERT_TRUE(b.append(k).has_value());
    b.append_null();
    const Array col1 = b.finish();
    ASSERT_TRUE(b.append(2).has_value());
    const Array col2 = b.finish();

    const auto bad = b.append(3);
    ASSERT_FALSE(bad.has_value());
    EXPECT_FALSE(b.append(-1).has_value());
    EXPECT_NE(bad.error().message.find("3"), std::string::npos);

    EXPECT_EQ(col1.dictionary().data(), col2.dictionary().data());  // one values array for both

    Exported e = export_column(col1, "d");
    EXPECT_STREQ(e.schema.format, "i");
    ASSERT_NE(e.schema.dictionary, nullptr);
    EXPECT_STREQ(e.schema.dictionary->format, "u");
    EXPECT_EQ(e.array.n_buffers, 2);
    EXPECT_EQ(e.array.length, 4);
    EXPECT_EQ(e.array.null_count, 1);
    const int32_t keys[] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(value_at<int32_t>(e.array, 1, i), keys[i]);
    ASSERT_NE(e.array.dictionary, nullptr);
    EXPECT_EQ(e.array.dictionary->length, 3);
    EXPECT_EQ(utf8_at(*e.array.dictionary, 1), "b");

    // Both columns export the very same dictionary bytes.
    Exported e2 = export_column(col2, "d2");
    EXPECT_EQ(e.array.dictionary->buffers[2], e2.array.dictionary->buffers[2]);

    EXPECT_THROW(DictionaryBuilder{make_null_array(1)}, std::logic_error);
}

// Slots written in any order: a later write wins, unwritten slots are null with value 0, and a
// column with every slot written carries no bitmap.
TEST(ArrowLayout, ScatterBuildersWriteSlotsInPlace) {
    Float64ScatterBuilder f(11);
    f.set(9, 2.5);
    f.set(0, 1.0);
    f.set(9, -3.0);
    const Array a = f.finish();
    Exported e = export_column(a);
    EXPECT_EQ(e.array.length, 11);
    EXPECT_EQ(e.array.null_count, 9);
    ASSERT_NE(e.array.buffers[0], nullptr);
    for (int64_t i = 0; i < 11; ++i) EXPECT_EQ(bit(e.array.buffers[0], i), i == 0 || i == 9) << i;
    EXPECT_EQ(value_at<double>(e.array, 1, 9), -3.0);
    EXPECT_EQ(value_at<double>(e.array, 1, 5), 0.0);

    UInt32ScatterBuilder full(3);
    for (int64_t i : {2, 0, 1}) full.set(i, static_cast<uint32_t>(i * 10));
    const Array b = full.finish();
    EXPECT_EQ(b.null_count(), 0);
    EXPECT_EQ(b.data()->validity, nullptr);
    EXPECT_EQ(b.uint32_value(2), 20u);
    EXPECT_THROW(UInt32ScatterBuilder(2).set(2, 1), std::out_of_range);
    EXPECT_EQ(Float64ScatterBuilder(0).finish().length(), 0);

    const Array values = utf8({"a", "b"});
    DictionaryScatterBuilder d(values, 3);
    ASSERT_TRUE(d.set(2, 1).has_value());
    EXPECT_FALSE(d.set(0, 2).has_value());  // names no value: refused, the slot stays null
    EXPECT_FALSE(d.set(0, -1).has_value());
    const Array keys = d.finish();
    EXPECT_EQ(keys.null_count(), 2);
    EXPECT_EQ(keys.int32_value(2), 1);
    EXPECT_EQ(keys.dictionary().data(), values.data());
}

// Many texts held back to back go in with one check; when one is not valid UTF-8 on its own
// (even if the bytes together are) nothing goes in and the builder stays usable.
TEST(ArrowLayout, Utf8PackedTexts) {
    Utf8Builder b;
    ASSERT_TRUE(b.append("x").has_value());
    const std::string bytes = "abcdef";
    const std::vector<uint64_t> offsets = {0, 2, 2, 6};
    ASSERT_TRUE(b.append_packed(bytes, offsets).has_value());
    const std::string split = "\xC3\xA9";  // one character cut in two texts
    const std::vector<uint64_t> cut = {0, 1, 2};
    EXPECT_FALSE(b.append_packed(split, cut).has_value());
    EXPECT_FALSE(b.append_packed("\xFF", std::vector<uint64_t>{0, 1}).has_value());
    const Array a = b.finish();
    ASSERT_EQ(a.length(), 4);
    EXPECT_EQ(a.string_value(0), "x");
    EXPECT_EQ(a.string_value(1), "ab");
    EXPECT_EQ(a.string_value(2), "");
    EXPECT_EQ(a.string_value(3), "cdef");
    EXPECT_EQ(a.null_count(), 0);
}

// The same in pieces on the pool: whatever the piece count, the array of one piece, and a text
// that is bad on its own in any piece (a character cut between two texts, a stray byte) leaves
// the builder as it was.
TEST(ArrowLayout, Utf8PackedTextsInPieces) {
    std::string bytes;
    std::vector<uint64_t> offsets{0};
    for (int i = 0; i < 1000; ++i) {
        bytes += i % 7 == 0 ? "" : "t\xC3\xA9" + std::to_string(i);
        offsets.push_back(bytes.size());
    }
    Utf8Builder one;
    ASSERT_TRUE(one.append_packed(bytes, offsets).has_value());
    const Array expected = one.finish();
    for (const size_t pieces : {size_t{1}, size_t{2}, size_t{3}, size_t{8}, size_t{999}, size_t{1000}, size_t{5000}}) {
        SCOPED_TRACE(pieces);
        Utf8Builder b;
        ASSERT_TRUE(b.append("x").has_value());
        ASSERT_TRUE(b.append_packed(bytes, offsets, pieces).has_value());
        for (const size_t bad : {size_t{1}, size_t{500}, size_t{999}}) {
            std::string broken = bytes;
            std::vector<uint64_t> cut = offsets;
            if (bad == 500) {
                broken[offsets[bad] + 1] = '\xFF';
            } else {
                ASSERT_EQ(broken.substr(offsets[bad], 3), "t\xC3\xA9");
                cut[bad] = offsets[bad] + 2;  // the text before ends inside the character
            }
            EXPECT_FALSE(b.append_packed(broken, cut, pieces).has_value());
        }
        const Array a = b.finish();
        ASSERT_EQ(a.length(), 1001);
        EXPECT_EQ(a.string_value(0), "x");
        for (int64_t i = 0; i < 1000; ++i) ASSERT_EQ(a.string_value(i + 1), expected.string_value(i));
    }
}

// Keys written before their values exist get them at the end, and must match their count.
TEST(ArrowLayout, DictionaryKeysBeforeTheirValues) {
    const Array values = utf8({"a", "b"});
    DictionaryScatterBuilder d(2, 3);
    ASSERT_TRUE(d.set(1, 1).has_value());
    EXPECT_FALSE(d.set(0, 2).has_value());
    const Array keys = d.finish(values);
    EXPECT_EQ(keys.null_count(), 2);
    EXPECT_EQ(keys.int32_value(1), 1);
    EXPECT_EQ(keys.dictionary().data(), values.data());
    DictionaryScatterBuilder wrong(3, 1);
    EXPECT_THROW(wrong.finish(values), std::logic_error);
    DictionaryScatterBuilder none(2, 1);
    EXPECT_THROW(none.finish(), std::logic_error);
}

// ---------------------------------------------------------------- record batches and structs

TEST(ArrowBatch, StructSchemaAndChildren) {
    Int64Builder ib;
    ib.append(1);
    ib.append(2);
    const Array ints = ib.finish();
    const Array texts = utf8({"x", nullptr});
    auto batch = RecordBatch::make(
        Schema{{Field{"n", TypeId::Int64, false}, Field{"s", TypeId::Utf8, true}}}, {ints, texts});
    ASSERT_TRUE(batch.has_value()) << batch.error().message;
    EXPECT_EQ(batch->num_rows(), 2);

    Exported e;
    ASSERT_TRUE(export_record_batch(*batch, &e.schema, &e.array).has_value());
    EXPECT_STREQ(e.schema.format, "+s");
    EXPECT_STREQ(e.schema.name, "");
    EXPECT_EQ(e.schema.flags, 0);  // a non-nullable struct with an empty name
    ASSERT_EQ(e.schema.n_children, 2);
    EXPECT_STREQ(e.schema.children[0]->name, "n");
    EXPECT_STREQ(e.schema.children[0]->format, "l");
    EXPECT_EQ(e.schema.children[0]->flags, 0);
    EXPECT_STREQ(e.schema.children[1]->name, "s");
    EXPECT_EQ(e.schema.children[1]->flags, ARROW_FLAG_NULLABLE);

    EXPECT_EQ(e.array.length, 2);
    EXPECT_EQ(e.array.null_count, 0);
    EXPECT_EQ(e.array.n_buffers, 1);
    EXPECT_EQ(e.array.buffers[0], nullptr);
    ASSERT_EQ(e.array.n_children, 2);
    EXPECT_EQ(value_at<int64_t>(*e.array.children[0], 1, 1), 2);
    EXPECT_EQ(utf8_at(*e.array.children[1], 0), "x");
    EXPECT_EQ(e.array.children[1]->null_count, 1);

    // The batch shares its columns, in the struct view too.
    EXPECT_EQ(batch->to_struct().children()[0].data(), ints.data());
    EXPECT_EQ(e.array.children[0]->buffers[1], ints.data()->values->data());
}

TEST(ArrowBatch, MakeChecksTheColumns) {
    Int64Builder ib;
    ib.append(1);
    ib.append_null();
    const Array two_with_null = ib.finish();
    const Array one_text = utf8({"a"});
    struct Case {
        const char* what;
        Schema schema;
        std::vector<Array> columns;
        std::optional<int64_t> rows;
        const char* message_part;
    };
    const Case cases[] = {
        {"count", Schema{{Field{"a", TypeId::Int64}}}, {}, std::nullopt, "1 fields but 0 columns"},
        {"type", Schema{{Field{"a", TypeId::Float64}}}, {two_with_null}, std::nullopt, "holds int64"},
        {"length", Schema{{Field{"a", TypeId::Int64}, Field{"b", TypeId::Utf8}}}, {two_with_null, one_text},
         std::nullopt, "has 1 rows, expected 2"},
        {"rows", Schema{{Field{"a", TypeId::Int64}}}, {two_with_null}, 3, "expected 3"},
        {"nullable", Schema{{Field{"a\"q", TypeId::Int64, false}}}, {two_with_null}, std::nullopt,
         "(\"a\\\"q\") is declared non-nullable but holds 1 nulls"},
    };
    for (const auto& c : cases) {
        auto r = RecordBatch::make(c.schema, c.columns, c.rows);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.what << ": " << r.error().message;
    }
}

TEST(ArrowBatch, NoColumnsKeepsTheRowCount) {
    auto batch = RecordBatch::make(Schema{}, {}, 7);
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->num_rows(), 7);
    Exported e;
    ASSERT_TRUE(export_record_batch(*batch, &e.schema, &e.array).has_value());
    EXPECT_EQ(e.schema.n_children, 0);
    EXPECT_EQ(e.array.length, 7);
    EXPECT_EQ(e.array.n_children, 0);

    EXPECT_FALSE(make_struct({}, {}).has_value());  // no children and no length
    auto st = make_struct({Field{"k", TypeId::Utf8}}, {utf8({"p", "q"})});
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->length(), 2);
    EXPECT_EQ(st->type().fields()[0].name, "k");
}

TEST(ArrowBatch, NulInAFieldNameIsRefused) {
    // A C string would cut the name short without a word; refuse it instead.
    const Field f{std::string("a\0b", 3), TypeId::Int64};
    ArrowSchema s{};
    const auto r = export_field(f, &s);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find(R"("a\0b")"), std::string::npos) << r.error().message;
    EXPECT_EQ(s.release, nullptr);

    Int64Builder ib;
    auto nested = RecordBatch::make(Schema{{Field{"s", DataType::struct_({f})}}},
                                    {make_struct({f}, {ib.finish()}).value()});
    ASSERT_TRUE(nested.has_value()) << nested.error().message;
    ArrowArrayStream stream{};
    EXPECT_FALSE(export_stream(*nested, &stream).has_value());
    EXPECT_EQ(stream.release, nullptr);
}

// ---------------------------------------------------------------- ownership

TEST(ArrowOwnership, ExportsShareBuffersAndOutliveTheArray) {
    Exported first, second;
    const void* bytes;
    {
        const Array a = utf8({"shared", "text"});
        export_array(a, &first.array);
        export_array(a, &second.array);
        bytes = a.data()->bytes->data();
        EXPECT_EQ(a.data().use_count(), 3);  // the handle and the two exports
    }
    // The Array is gone; both exports still hold the bytes, and they are the same bytes.
    EXPECT_EQ(first.array.buffers[2], bytes);
    EXPECT_EQ(second.array.buffers[2], bytes);
    first.array.release(&first.array);
    EXPECT_EQ(first.array.release, nullptr);
    EXPECT_EQ(utf8_at(second.array, 0), "shared");  // ASan would flag a premature free here
}

TEST(ArrowOwnership, MovedStructuresAreReleasedLater) {
    DictionaryBuilder db(utf8({"u", "v"}));
    ASSERT_TRUE(db.append(1).has_value());
    const Array dict = db.finish();
    auto batch = RecordBatch::make(Schema{{Field{"d", TypeId::Dictionary}, Field{"s", TypeId::Utf8}}},
                                   {dict, utf8({"kept"})});
    ASSERT_TRUE(batch.has_value());

    ArrowArray parent{};
    ASSERT_TRUE(export_record_batch(*batch, nullptr, &parent).has_value());
    batch = std::unexpected(Error{"dropped"});  // nothing but the export holds the data now

    // A consumer moves the whole structure to its own storage...
    ArrowArray moved = parent;
    parent.release = nullptr;
    // ...then moves one child out, as the interface allows, and releases the parent first.
    ArrowArray child = *moved.children[1];
    moved.children[1]->release = nullptr;
    ArrowArray dict_child = *moved.children[0];
    moved.children[0]->release = nullptr;
    moved.release(&moved);
    EXPECT_EQ(moved.release, nullptr);

    EXPECT_EQ(utf8_at(child, 0), "kept");
    EXPECT_EQ(utf8_at(*dict_child.dictionary, 1), "v");
    child.release(&child);
    dict_child.release(&dict_child);
    // The schema side behaves the same way.
    ArrowSchema schema{};
    ASSERT_TRUE(export_schema(Schema{{Field{"d", TypeId::Dictionary}}}, &schema).has_value());
    ArrowSchema child_schema = *schema.children[0];
    schema.children[0]->release = nullptr;
    schema.release(&schema);
    EXPECT_STREQ(child_schema.dictionary->format, "u");
    child_schema.release(&child_schema);
    // Leaks or double frees in any of this show up under ASan.
}

// ---------------------------------------------------------------- streams

TEST(ArrowStream, OneBatchThenEnd) {
    Float64Builder fb;
    fb.append(2.5);
    fb.append_null();
    const Array col = fb.finish();
    auto batch = RecordBatch::make(Schema{{Field{"v", TypeId::Float64}}}, {col});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(col.data().use_count(), 2);  // this handle and the batch

    ArrowArrayStream stream{};
    ASSERT_TRUE(export_stream(std::move(*batch), &stream).has_value());
    ASSERT_NE(stream.release, nullptr);
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);

    ArrowSchema schema{};
    ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 1);
    EXPECT_STREQ(schema.children[0]->name, "v");
    EXPECT_STREQ(schema.children[0]->format, "g");
    schema.release(&schema);

    ArrowArray a{};
    ASSERT_EQ(stream.get_next(&stream, &a), 0);
    ASSERT_NE(a.release, nullptr);
    EXPECT_EQ(a.length, 2);
    EXPECT_EQ(value_at<double>(*a.children[0], 1, 0), 2.5);
    EXPECT_TRUE(bit(a.children[0]->buffers[0], 0));
    EXPECT_FALSE(bit(a.children[0]->buffers[0], 1));

    ArrowArray end{};
    end.release = reinterpret_cast<void (*)(ArrowArray*)>(1);  // must be cleared, not trusted
    ASSERT_EQ(stream.get_next(&stream, &end), 0);
    EXPECT_EQ(end.release, nullptr);
    ASSERT_EQ(stream.get_next(&stream, &end), 0);  // stays at the end
    EXPECT_EQ(end.release, nullptr);
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);

    // The stream let go of the batch when it handed it over: once the consumer releases the
    // array, only this test's handle is left, while the stream is still alive.
    a.release(&a);
    EXPECT_EQ(col.data().use_count(), 1);
    stream.release(&stream);
    EXPECT_EQ(stream.release, nullptr);
}

TEST(ArrowStream, SeveralBatchesInOrderAndEarlyRelease) {
    const Schema schema{{Field{"s", TypeId::Utf8}}};
    std::vector<RecordBatch> batches;
    for (const char* t : {"one", "two", "three"}) batches.push_back(RecordBatch::make(schema, {utf8({t})}).value());
    ArrowArrayStream stream{};
    ASSERT_TRUE(export_stream(schema, batches, &stream).has_value());
    ArrowArray first{}, second{};
    ASSERT_EQ(stream.get_next(&stream, &first), 0);
    ASSERT_EQ(stream.get_next(&stream, &second), 0);
    EXPECT_EQ(utf8_at(*first.children[0], 0), "one");
    first.release(&first);
    // Released before the last batch was read: what the stream still holds is freed (ASan),
    // and an array already handed over outlives it.
    stream.release(&stream);
    EXPECT_EQ(utf8_at(*second.children[0], 0), "two");
    second.release(&second);

    // A batch whose schema differs from the stream's is refused up front.
    std::vector<RecordBatch> mixed{batches[0], RecordBatch::make(Schema{{Field{"s", TypeId::Int64}}},
                                                                 {Int64Builder().finish()}).value()};
    ArrowArrayStream bad{};
    const auto r = export_stream(schema, mixed, &bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("batch 1"), std::string::npos);
    EXPECT_EQ(bad.release, nullptr);

    // An empty stream: a schema, then the end at once.
    ArrowArrayStream none{};
    ASSERT_TRUE(export_stream(schema, {}, &none).has_value());
    ArrowArray a{};
    ASSERT_EQ(none.get_next(&none, &a), 0);
    EXPECT_EQ(a.release, nullptr);
    none.release(&none);
}

namespace {

// The little-endian two's-complement bytes of `v` in `bytes` bytes (sign-extended).
__extension__ using I128 = __int128;

std::vector<uint8_t> le_bytes(I128 v, int32_t bytes) {
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    for (int32_t b = 0; b < bytes; ++b) out[static_cast<size_t>(b)] = static_cast<uint8_t>(b < 16 ? v >> (8 * b) : v < 0 ? -1 : 0);
    return out;
}

}  // namespace

TEST(ArrowImport, DecimalFormatsAndValues) {
    struct Format {
        const char* text;
        bool decimal;
        int32_t bytes, scale;
    };
    for (const Format& f : std::vector<Format>{{"d:10,2", true, 16, 2},      {"d:38,0,128", true, 16, 0},
                                               {"d:76,-3,256", true, 32, -3}, {"d:9,4,32", true, 4, 4},
                                               {"d:18,6,64", true, 8, 6},     {"d:10,2,48", false, 0, 0},
                                               {"d:10", false, 0, 0},         {"d:0,2", false, 0, 0},
                                               {"d:10,2,", false, 0, 0},      {"d:a,b", false, 0, 0}}) {
        const auto t = decimal_type(f.text);
        ASSERT_EQ(t.has_value(), f.decimal) << f.text;
        EXPECT_EQ(view_kind(f.text, nullptr) == ViewKind::Decimal, f.decimal) << f.text;
        if (t) {
            EXPECT_EQ(std::pair(t->bytes, t->scale), std::pair(f.bytes, f.scale)) << f.text;
        }
    }
    // Each value is the double nearest the decimal, whatever the width: what float(Decimal(...)) gives.
    struct Value {
        I128 unscaled;
        int32_t scale;
        double want;
    };
    const I128 big = static_cast<I128>(123456789012345678ll) * 1000000000000000000ll + 901234567890123456ll;
    for (const Value& v : std::vector<Value>{{125, 2, 1.25}, {-125, 2, -1.25}, {1, 1, 0.1}, {7, 0, 7.0},
                                             {0, 5, 0.0}, {-1, 0, -1.0}, {123, -2, 12300.0},
                                             {big, 20, 1234567890123456.78901234567890123456},
                                             {-big, 36, -0.123456789012345678901234567890123456}}) {
        for (const int32_t bytes : {4, 8, 16, 32}) {
            if (bytes == 4 && (v.unscaled > INT32_MAX || v.unscaled < INT32_MIN)) continue;
            if (bytes == 8 && (v.unscaled > INT64_MAX || v.unscaled < INT64_MIN)) continue;
            const auto raw = le_bytes(v.unscaled, bytes);
            EXPECT_EQ(decimal_to_double(raw.data(), bytes, v.scale), v.want) << bytes << " bytes, scale " << v.scale;
        }
    }
    // The largest 256-bit magnitude, and a scale that takes it past double's range.
    std::vector<uint8_t> max256(32, 0xFF);
    max256[31] = 0x7F;
    EXPECT_NEAR(decimal_to_double(max256.data(), 32, 0) / 5.78960446186581e76, 1.0, 1e-12);
    EXPECT_EQ(decimal_to_double(max256.data(), 32, -300), std::numeric_limits<double>::infinity());
    EXPECT_EQ(decimal_to_double(max256.data(), 32, 400), 5e-324);  // rounded to the least denormal
    EXPECT_EQ(decimal_to_double(max256.data(), 32, 500), 0.0);

    // Through a view: slots at an offset, a null slot.
    const std::vector<uint8_t> a = [] {
        std::vector<uint8_t> out;
        for (const I128 x : {I128{999}, I128{-250}, I128{1000}}) {
            const auto b = le_bytes(x, 16);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }();
    const uint8_t validity = 0b101;
    const void* buffers[2] = {&validity, a.data()};
    ArrowSchema schema{};
    schema.format = "d:10,2";
    ArrowArray array{};
    array.length = 2;
    array.offset = 1;
    array.null_count = 1;
    array.n_buffers = 2;
    array.buffers = buffers;
    auto view = ArrayView::make(schema, array);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->kind(), ViewKind::Decimal);
    EXPECT_FALSE(view->is_valid(0));
    EXPECT_TRUE(view->is_valid(1));
    EXPECT_EQ(view->number(1), 10.0);
}
