#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "text/space.hpp"
#include "turbo/calc/value/value.hpp"

using namespace tavro::turbo::calc::value;

namespace tavro::turbo::calc::value {
// Readable failure messages.
inline void PrintTo(CalcError e, std::ostream* os) { *os << CalcError::as_str(e); }
}  // namespace tavro::turbo::calc::value

// ---------------------------------------------------------------- CalcError

TEST(CalcError, CodesAndTextsInOrder) {
    const std::vector<std::pair<CalcError, std::string_view>> table = {
        {CalcError::Null, "#NULL!"},   {CalcError::Div0, "#DIV/0!"},  {CalcError::Value, "#VALUE!"},
        {CalcError::Ref, "#REF!"},     {CalcError::Name, "#NAME?"},   {CalcError::Num, "#NUM!"},
        {CalcError::NA, "#N/A"},       {CalcError::Spill, "#SPILL!"}, {CalcError::Calc, "#CALC!"},
        {CalcError::Cycle, "#CYCLE!"}, {CalcError::Error, "#ERROR!"}, {CalcError::GettingData, "#GETTING_DATA"},
    };
    ASSERT_EQ(table.size(), CalcError::COUNT);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto [e, text] = table[i];
        EXPECT_EQ(static_cast<std::size_t>(e.code()), i) << text;
        EXPECT_EQ(CalcError::as_str(e), text);
        EXPECT_EQ(CalcError::from_code(static_cast<uint32_t>(i)), e);
        // Every text reads back as its own error.
        EXPECT_EQ(CalcError::from_str_ci(text), e) << text;
    }
    EXPECT_EQ(CalcError::from_code(12), std::nullopt);
    EXPECT_EQ(CalcError::from_code(255), std::nullopt);
    EXPECT_EQ(CalcError::from_code(0xFFFFFFFFu), std::nullopt);
    EXPECT_EQ(CalcError::as_str(CalcError::NA).size(), 4u);
    EXPECT_EQ(sizeof(CalcError), 1u);
}

TEST(CalcError, FromStrCi) {
    struct Case {
        std::string in;
        std::optional<CalcError> out;
    };
    const std::vector<Case> cases = {
        {"#n/a", CalcError::NA},
        {"  #n/a ", CalcError::NA},
        {"=#N/A", CalcError::NA},
        {"=#ref!", CalcError::Ref},
        {"\t#div/0!\n", CalcError::Div0},
        {"\xC2\xA0#NUM!\xE3\x80\x80", CalcError::Num},  // no-break and ideographic spaces
        {"#getting_data", CalcError::GettingData},
        {"#Name?", CalcError::Name},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"=", std::nullopt},
        {"=   ", std::nullopt},
        {"= #N/A", std::nullopt},  // blanks after "=" are not trimmed again
        {"#N/A!", std::nullopt},
        {"N/A", std::nullopt},
        {"#DIV/0", std::nullopt},
        {"==#N/A", std::nullopt},
        {"#N/A #N/A", std::nullopt},
        {"#n\xC3\xA1", std::nullopt},
        {std::string("#N/A\0", 5), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CalcError::from_str_ci(c.in), c.out) << '"' << c.in << '"';
}

TEST(TextSpace, TrimUnicodeSpace) {
    using tavro::text::trim_unicode_space;
    EXPECT_EQ(trim_unicode_space(" \t a b \r\n"), "a b");
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x83x\xE2\x80\xA9"), "x");  // em space, paragraph separator
    EXPECT_EQ(trim_unicode_space("\xC2\x85"), "");                    // next line
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
    EXPECT_EQ(trim_unicode_space(" \xFF "), "\xFF");                  // ill-formed bytes stay
    EXPECT_EQ(trim_unicode_space(" \xE3\x80"), "\xE3\x80");          // cut-off sequence stays
    // The end is trimmed walking backwards: the same answers as a forward decode.
    EXPECT_EQ(trim_unicode_space("a\xE2\x80\x83\xE2\x80\x83"), "a");
    EXPECT_EQ(trim_unicode_space("\xF0\xE2\x80\x83"), "\xF0");    // stray lead byte, then em space
    EXPECT_EQ(trim_unicode_space("x\x83"), "x\x83");                // stray continuation byte
    EXPECT_EQ(trim_unicode_space("x\xE2\x80\x80\x83"), "x\xE2\x80\x80\x83");
    EXPECT_EQ(tavro::text::trim_unicode_space_end("  x  "), "  x");
    EXPECT_EQ(tavro::text::trim_unicode_space_start("  x  "), "x  ");
}

// ---------------------------------------------------------------- CalcValue

TEST(CalcValue, TagsAndPayloads) {
    EXPECT_EQ(sizeof(CalcValue), 16u);
    const CalcValue n = CalcValue::number(-2.5);
    const CalcValue t = CalcValue::text("héllo");
    const CalcValue b = CalcValue::boolean(true);
    const CalcValue e = CalcValue::empty();
    const CalcValue d;  // default is Empty
    const CalcValue err = CalcValue::error(CalcError::Spill);
    const CalcValue a = CalcValue::array(ArrayValue());

    EXPECT_EQ(static_cast<int>(n.tag()), 0);
    EXPECT_EQ(static_cast<int>(t.tag()), 1);
    EXPECT_EQ(static_cast<int>(b.tag()), 2);
    EXPECT_EQ(static_cast<int>(e.tag()), 3);
    EXPECT_EQ(static_cast<int>(d.tag()), 3);
    EXPECT_EQ(static_cast<int>(err.tag()), 4);
    EXPECT_EQ(static_cast<int>(a.tag()), 5);

    EXPECT_EQ(n.as_number(), -2.5);
    EXPECT_EQ(t.as_text(), "héllo");
    EXPECT_TRUE(b.as_bool());
    EXPECT_FALSE(CalcValue::boolean(false).as_bool());
    EXPECT_EQ(err.as_error(), CalcError::Spill);
    EXPECT_EQ(a.as_array().rows(), 0u);
    EXPECT_EQ(a.as_array().cols(), 0u);
    EXPECT_TRUE(a.as_array().cells().empty());

    // Text keeps any bytes, embedded NUL included; the empty text is a Text value.
    const std::string nul("a\0b", 3);
    EXPECT_EQ(CalcValue::text(nul).as_text(), nul);
    const CalcValue none = CalcValue::text("");
    EXPECT_TRUE(none.is_text());
    EXPECT_EQ(none.as_text(), "");
    // Non-finite numbers may enter from outside and are kept as they are.
    EXPECT_TRUE(std::isnan(CalcValue::number(std::nan("")).as_number()));
}

TEST(CalcValue, WrongAccessorIsABrokenInvariant) {
    EXPECT_DEATH((void)CalcValue::number(1).as_text(), "");
    EXPECT_DEATH((void)CalcValue::text("x").as_number(), "");
    EXPECT_DEATH((void)CalcValue().as_array(), "");
}

TEST(CalcValue, CopiesShareAndMovesLeaveEmpty) {
    CalcValue t = CalcValue::text("shared text");
    EXPECT_EQ(t.share_count(), 1u);
    {
        const CalcValue c1 = CalcValue::clone(t);
        CalcValue c2 = t;
        EXPECT_EQ(t.share_count(), 3u);
        EXPECT_EQ(c1.as_text().data(), t.as_text().data());  // the same bytes, not a copy
        c2 = CalcValue::number(1);                            // assignment releases the old payload
        EXPECT_EQ(t.share_count(), 2u);
        c2 = c1;
        c2 = c2;  // self-assignment keeps the value
        EXPECT_EQ(c2.as_text(), "shared text");
        EXPECT_EQ(t.share_count(), 3u);
    }
    EXPECT_EQ(t.share_count(), 1u);

    CalcValue moved = std::move(t);
    EXPECT_TRUE(t.is_empty());  // NOLINT: a moved-from value is Empty by contract
    EXPECT_EQ(moved.share_count(), 1u);
    CalcValue target = CalcValue::text("old");
    target = std::move(moved);
    EXPECT_EQ(target.as_text(), "shared text");
    EXPECT_TRUE(moved.is_empty());  // NOLINT
}

TEST(CalcValue, FromElemAndToVec) {
    const CalcValue t = CalcValue::text("fill");
    auto cells = CalcValue::from_elem(t, 5);
    ASSERT_TRUE(cells);
    ASSERT_EQ(cells->size(), 5u);
    for (const CalcValue& c : *cells) EXPECT_EQ(c.as_text().data(), t.as_text().data());
    EXPECT_EQ(t.share_count(), 6u);

    const auto part = CalcValue::to_vec(std::span<const CalcValue>(*cells).subspan(1, 2));
    EXPECT_EQ(part.size(), 2u);
    EXPECT_EQ(t.share_count(), 8u);

    EXPECT_TRUE(CalcValue::from_elem(t, 0)->empty());
    EXPECT_TRUE(CalcValue::from_elem(t, MAX_ARRAY_CELLS));
    EXPECT_EQ(CalcValue::from_elem(t, MAX_ARRAY_CELLS + 1).error(), CalcError::Value);
    EXPECT_EQ(CalcValue::from_elem(t, UINT64_MAX).error(), CalcError::Value);
}

// ---------------------------------------------------------------- ArrayValue

TEST(ArrayValue, RowMajorCells) {
    std::vector<CalcValue> cells;
    for (int i = 0; i < 6; ++i) cells.push_back(CalcValue::number(i));
    auto a = ArrayValue::make(2, 3, std::move(cells));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rows(), 2u);
    EXPECT_EQ(a->cols(), 3u);
    EXPECT_EQ(a->at(0, 2).as_number(), 2);
    EXPECT_EQ(a->at(1, 0).as_number(), 3);
    EXPECT_EQ(a->at(1, 2).as_number(), 5);
    EXPECT_EQ(a->get(2, 0), nullptr);
    EXPECT_EQ(a->get(0, 3), nullptr);
    EXPECT_EQ(a->get(UINT64_MAX, UINT64_MAX), nullptr);
    EXPECT_DEATH((void)a->at(0, 3), "");

    // A cell may be any value: an error, or another array.
    std::vector<CalcValue> mixed = {CalcValue::error(CalcError::NA), CalcValue::array(*std::move(a))};
    auto outer = ArrayValue::make(1, 2, std::move(mixed));
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->at(0, 0).as_error(), CalcError::NA);
    EXPECT_EQ(outer->at(0, 1).as_array().at(1, 1).as_number(), 4);
}

TEST(ArrayValue, ShapeAndCapChecked) {
    struct Case {
        uint32_t rows, cols;
        std::size_t cells;
        bool ok;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, true},   {0, 5, 0, true},  {5, 0, 0, true},  {2, 2, 4, true},
        {2, 2, 3, false},  {2, 2, 5, false}, {0, 0, 1, false}, {1, 1, 0, false},
        // rows x cols overflows 32 bits: must not wrap around to a small count.
        {65536, 65536, 0, false},
        {UINT32_MAX, UINT32_MAX, 1, false},
    };
    for (const auto& c : cases) {
        auto a = ArrayValue::make(c.rows, c.cols, std::vector<CalcValue>(c.cells));
        EXPECT_EQ(a.has_value(), c.ok) << c.rows << "x" << c.cols << " with " << c.cells;
        if (!c.ok) {
            EXPECT_EQ(a.error(), CalcError::Value);
        }
    }

    // The cap is exact and checked before allocating: 4,000,000 cells fit, one more row does not.
    EXPECT_TRUE(ArrayValue::fits(2000, 2000));
    EXPECT_TRUE(ArrayValue::fits(1, MAX_ARRAY_CELLS));
    EXPECT_FALSE(ArrayValue::fits(1, MAX_ARRAY_CELLS + 1));
    EXPECT_FALSE(ArrayValue::fits(2001, 2000));
    EXPECT_FALSE(ArrayValue::fits(UINT32_MAX, UINT32_MAX));
    EXPECT_TRUE(ArrayValue::fits(UINT32_MAX, 0));
    EXPECT_EQ(ArrayValue::filled(1'048'576, 16'384, CalcValue()).error(), CalcError::Value);
    EXPECT_EQ(ArrayValue::filled(UINT32_MAX, 2, CalcValue()).error(), CalcError::Value);
    auto big = ArrayValue::filled(2000, 2000, CalcValue::number(7));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->cells().size(), MAX_ARRAY_CELLS);
    EXPECT_EQ(big->at(1999, 1999).as_number(), 7);
}

TEST(ArrayValue, MillionCellCopiesShareOneGrid) {
    auto grid = ArrayValue::filled(1000, 1000, CalcValue::text("x"));
    ASSERT_TRUE(grid);
    const CalcValue* first_cell = &grid->cells()[0];
    CalcValue a = CalcValue::array(*std::move(grid));
    // Moving the grid into the value moved its cells; nothing was copied.
    EXPECT_EQ(&a.as_array().cells()[0], first_cell);
    std::vector<CalcValue> copies(1000, a);
    EXPECT_EQ(a.share_count(), 1001u);
    for (const CalcValue& c : copies) EXPECT_EQ(&c.as_array(), &a.as_array());
    // Copies released on other threads: the count stays exact.
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&copies, k] {
            for (std::size_t i = static_cast<std::size_t>(k); i < copies.size(); i += 4) copies[i] = CalcValue();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(a.share_count(), 1u);
}

TEST(ArrayValue, DeeplyNestedGridsFreeWithoutRecursion) {
    // A chain of 1,000,000 grids, each holding the previous one: releasing the outermost must
    // not recurse once per level.
    CalcValue v = CalcValue::number(1);
    for (int i = 0; i < 1'000'000; ++i) {
        std::vector<CalcValue> cells;
        cells.push_back(std::move(v));
        cells.push_back(CalcValue::text("t"));
        v = CalcValue::array(*ArrayValue::make(1, 2, std::move(cells)));
    }
    // A grid still referenced elsewhere survives its parent.
    const CalcValue kept = v.as_array().at(0, 0);
    v = CalcValue();
    EXPECT_EQ(kept.share_count(), 1u);
    EXPECT_TRUE(kept.as_array().at(0, 0).is_array());
}
