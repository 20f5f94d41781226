// A1 text <-> coordinates: column letters, cell and range text, the lenient reader used on
// package attributes and the strict reader used on user input.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "turbo/formula/formula.hpp"
#include "turbo/structural/refs.hpp"
#include "turbo/structural/a1.hpp"

using tavro::turbo::formula::index_to_letters;
using tavro::turbo::structural::parse_ref_component;
using tavro::turbo::structural::parse_ref_range;
using tavro::turbo::structural::parse_ref_range_strict;
using tavro::turbo::structural::a1;
using tavro::turbo::structural::CellRange;
using tavro::turbo::structural::range_a1;

namespace {

using Strict = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

// Independent decoder for the round-trip checks: bijective base 26, upper case only.
uint64_t decode_letters(const std::string& s) {
    uint64_t v = 0;
    for (char c : s) {
        EXPECT_TRUE(c >= 'A' && c <= 'Z') << s;
        v = v * 26 + static_cast<uint64_t>(c - 'A' + 1);
    }
    return v;
}

}  // namespace

TEST(A1Letters, KnownColumns) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""},     {1, "A"},     {26, "Z"},     {27, "AA"},     {52, "AZ"},   {53, "BA"},
        {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {16385, "XFE"}, {18278, "ZZZ"}, {18279, "AAAA"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(index_to_letters(n), text) << n;
}

TEST(A1Letters, RoundTripThroughIndependentDecoder) {
    for (uint32_t n = 1; n <= 20000; ++n) ASSERT_EQ(decode_letters(index_to_letters(n)), n);
    for (uint32_t n : {UINT32_MAX, UINT32_MAX - 1, 1u << 31, 308915776u, 321272406u, 321272407u}) {
        const std::string s = index_to_letters(n);
        EXPECT_EQ(decode_letters(s), n) << s;
        EXPECT_LE(s.size(), 7u);
    }
}

TEST(A1Text, CellsAndRanges) {
    EXPECT_EQ(a1(0, 0), "A1");
    EXPECT_EQ(a1(2, 1), "B3");
    EXPECT_EQ(a1(1048575, 16383), "XFD1048576");
    // The largest coordinates must not wrap around when made one-based.
    const std::string big = a1(UINT32_MAX, UINT32_MAX);
    const std::string digits = "4294967296";
    ASSERT_GT(big.size(), digits.size());
    EXPECT_EQ(big.substr(big.size() - digits.size()), digits);
    EXPECT_EQ(decode_letters(big.substr(0, big.size() - digits.size())), uint64_t{1} << 32);

    const std::pair<CellRange, const char*> ranges[] = {
        {{2, 1, 2, 1}, "B3"},
        {{0, 0, 9, 2}, "A1:C10"},
        {{9, 2, 0, 0}, "C10:A1"},  // stored order kept
        {{0, 0, 0, 1}, "A1:B1"},
        {{0, 0, 1, 0}, "A1:A2"},
        {{0, 0, 1048575, 16383}, "A1:XFD1048576"},
    };
    for (const auto& [r, text] : ranges) EXPECT_EQ(range_a1(r), text);
    EXPECT_EQ(range_a1({UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}), big);
}

TEST(A1Lenient, Table) {
    struct Case {
        std::string text;
        CellRange want;
    };
    const Case cases[] = {
        {"B3", {2, 1, 2, 1}},
        {"b3", {2, 1, 2, 1}},
        {"A1:C10", {0, 0, 9, 2}},
        {"C10:A1", {9, 2, 0, 0}},  // corners as written
        // `$` markers are skipped, not read as a malformed row.
        {"$A$1", {0, 0, 0, 0}},
        {"$B$3", {2, 1, 2, 1}},
        {"B$3", {2, 1, 2, 1}},
        {"$B3", {2, 1, 2, 1}},
        {"$A$1:$C$10", {0, 0, 9, 2}},
        {"A0", {0, 0, 0, 0}},
        {"ABCD5", {4, 0, 4, 0}},     // four letters: column 0, row still read
        {"ZZZ1", {0, 18277, 0, 18277}},  // no grid limit
        {"", {0, 0, 0, 0}},
        {":", {0, 0, 0, 0}},
        {"A", {0, 0, 0, 0}},
        {"5", {4, 0, 4, 0}},
        {"A+5", {4, 0, 4, 0}},
        {"A+", {0, 0, 0, 0}},
        {"A-5", {0, 0, 0, 0}},
        {"A5x", {0, 0, 0, 0}},
        {"A 5", {0, 0, 0, 0}},
        {"A4294967295", {4294967294u, 0, 4294967294u, 0}},
        {"A4294967296", {0, 0, 0, 0}},  // overflows u32
        {"A99999999999999999999999999999", {0, 0, 0, 0}},
        {"A1:B2:C3", {0, 0, 0, 1}},  // second corner "B2:C3": row unreadable
        {"A5:\xff", {0, 0, 0, 0}},   // not UTF-8: read as empty
        {"A5:\xc3\xa9", {4, 0, 0, 0}},  // valid UTF-8, unreadable corner
        {"A5:\xed\xa0\x80", {0, 0, 0, 0}},  // encoded surrogate is not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ref_range(c.text), c.want) << c.text;
}

TEST(A1Lenient, HostileLengths) {
    const std::string letters(1 << 20, 'Q');
    EXPECT_EQ(parse_ref_range(letters + "7"), (CellRange{6, 0, 6, 0}));
    const std::string digits = "B" + std::string(1 << 20, '9');
    EXPECT_EQ(parse_ref_range(digits), (CellRange{0, 1, 0, 1}));
    const std::string zeros = "C" + std::string(1 << 20, '0') + "12";
    EXPECT_EQ(parse_ref_range(zeros), (CellRange{11, 2, 11, 2}));
    EXPECT_EQ(parse_ref_range(std::string(1 << 16, ':')), (CellRange{0, 0, 0, 0}));
}

TEST(A1Strict, Table) {
    struct Case {
        std::string text;
        std::optional<Strict> want;
    };
    const std::optional<Strict> none;
    const Case cases[] = {
        {"$B$3", Strict{3, 2, 3, 2}},
        {"B3", Strict{3, 2, 3, 2}},
        {"b2", Strict{2, 2, 2, 2}},
        {"A$1", Strict{1, 1, 1, 1}},
        {"$A1", Strict{1, 1, 1, 1}},
        {"C10:A1", Strict{1, 1, 10, 3}},
        {"A10:C1", Strict{1, 1, 10, 3}},
        {"A1:A1", Strict{1, 1, 1, 1}},
        {"$A$1:$XFD$1048576", Strict{1, 1, 1048576, 16384}},
        {"XFD1048576", Strict{1048576, 16384, 1048576, 16384}},
        {"A01", Strict{1, 1, 1, 1}},
        {"A" + std::string(500, '0') + "7", Strict{7, 1, 7, 1}},
        {"XFE1", none},
        {"A0", none},
        {"A1048577", none},
        {"A4294967297", none},  // would wrap to 1 in 32 bits
        {"A" + std::string(500, '9'), none},
        {"A1:B2:C3", none},
        {"A1:", none},
        {":A1", none},
        {"1:3", none},
        {"A:C", none},
        {"", none},
        {"$", none},
        {"A$", none},
        {"$$A1", none},
        {"A$$1", none},
        {"AAAA1", none},
        {" A1", none},
        {"A1 ", none},
        {"A+1", none},
        {"Sheet1!A1", none},
        {"A1\xff", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_ref_range_strict(c.text), c.want) << c.text;
    }
    EXPECT_EQ(parse_ref_component("$C$7"), (std::pair<uint32_t, uint32_t>{7, 3}));
    EXPECT_EQ(parse_ref_component("C7:D8"), std::nullopt);
}

// Every grid column, at the first and last row, survives letters -> strict parse and
// a1 -> lenient parse.
TEST(A1Strict, GridRoundTrip) {
    for (uint32_t col = 1; col <= 16384; ++col) {
        const std::string letters = index_to_letters(col);
        for (uint32_t row : {1u, 1048576u}) {
            const auto got = parse_ref_component(letters + std::to_string(row));
            ASSERT_TRUE(got.has_value()) << letters << row;
            ASSERT_EQ(*got, (std::pair<uint32_t, uint32_t>{row, col}));
            ASSERT_EQ(parse_ref_range(a1(row - 1, col - 1)),
                      (CellRange{row - 1, col - 1, row - 1, col - 1}));
        }
    }
}
