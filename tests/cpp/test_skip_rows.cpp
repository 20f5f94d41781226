// Row skipping: the per-row decision of every form, the refusal of values no sheet can hold,
// and the checked start of the data rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/excelsheet/skip_rows.hpp"

namespace {

using namespace tavro::types::excelsheet;

// Rows 0..7 that the value drops, as "0 2 ", or the first error's message.
std::string dropped(const SkipRows& s) {
    std::string out;
    for (uint64_t r = 0; r < 8; ++r) {
        auto skip = s.should_skip_row(r);
        if (!skip) return skip.error().message();
        if (*skip) out += std::to_string(r) + " ";
    }
    return out;
}

TEST(SkipRows, EveryForm) {
    const std::vector<uint64_t> repeated{1, 1, 3, 500'000}, empty{};
    struct Case {
        const char* label;
        SkipRows value;
        std::string want;
        bool set;
    } cases[] = {
        {"unset", SkipRows{}, "", false},
        {"count 0", *SkipRows::count(0), "", true},
        {"count 3", *SkipRows::count(3), "0 1 2 ", true},
        {"rows with repeats and one beyond the data", *SkipRows::rows(repeated), "1 3 ", true},
        {"empty rows", *SkipRows::rows(empty), "", true},
        {"callable", SkipRows::callable([](uint64_t r) -> PredicateOutcome { return r % 3 == 0; }), "0 3 6 ", true},
        {"callable raises at 2",
         SkipRows::callable([](uint64_t r) -> PredicateOutcome {
             if (r == 2) return PredicateRaised{"ValueError: no"};
             return false;
         }),
         "invalid parameters: Error calling skip_rows function for row 2: ValueError: no", true},
        {"callable gives a non-bool",
         SkipRows::callable([](uint64_t) -> PredicateOutcome {
             return PredicateNotBool{"TypeError: 'int' object cannot be converted to 'PyBool'"};
         }),
         "invalid parameters: skip_rows callable must return bool, got error: TypeError: 'int' object cannot be "
         "converted to 'PyBool'",
         true},
        {"empty callable", SkipRows::callable({}), "invalid parameters: Error calling skip_rows function for row 0: no function given", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dropped(c.value), c.want) << c.label;
        EXPECT_EQ(c.value.is_set(), c.set) << c.label;
    }
}

TEST(SkipRows, CopiesShareTheCallable) {
    int calls = 0;
    const SkipRows a = SkipRows::callable([&](uint64_t) -> PredicateOutcome {
        ++calls;
        return true;
    });
    const SkipRows b = a;
    EXPECT_TRUE(*b.should_skip_row(0));
    EXPECT_TRUE(*a.should_skip_row(1));
    EXPECT_EQ(calls, 2);
}

TEST(SkipRows, ValuesBeyondTheGridAreRefusedNotCut) {
    // 2^32 + 1 would read as 1 if anything cut it to 32 bits.
    const uint64_t wraps_to_one = (uint64_t{1} << 32) + 1;
    for (uint64_t n : {GRID_ROW_COUNT + 1, wraps_to_one, UINT64_MAX}) {
        auto c = SkipRows::count(n);
        ASSERT_FALSE(c) << n;
        EXPECT_TRUE(std::holds_alternative<tavro::error::kind::InvalidParameters>(c.error().kind));
        const std::vector<uint64_t> rows{0, n};
        EXPECT_FALSE(SkipRows::rows(rows)) << n;
    }
    EXPECT_TRUE(SkipRows::count(GRID_ROW_COUNT));  // skipping every row of the grid is still a count
    const std::vector<uint64_t> last{GRID_ROW_COUNT - 1}, past{GRID_ROW_COUNT};
    EXPECT_TRUE(SkipRows::rows(last));
    EXPECT_FALSE(SkipRows::rows(past));
    // A hand-built value still compares in 64 bits.
    const SkipRows big{SkipRows::Count{wraps_to_one}};
    EXPECT_TRUE(*big.should_skip_row(2));
}

TEST(SkipRows, DataRowOffset) {
    struct Case {
        std::optional<uint64_t> header;
        SkipRows skip;
        std::optional<uint64_t> want;  // nullopt: refused
    } cases[] = {
        {std::nullopt, SkipRows{}, 0},
        {0, SkipRows{}, 1},
        {4, *SkipRows::count(3), 8},
        {4, *SkipRows::rows(std::vector<uint64_t>{0, 1}), 5},  // a set never moves the start
        {GRID_ROW_COUNT - 1, *SkipRows::count(GRID_ROW_COUNT), 2 * GRID_ROW_COUNT},
        {GRID_ROW_COUNT, SkipRows{}, std::nullopt},
        {UINT64_MAX, SkipRows{}, std::nullopt},  // + 1 would wrap to 0
        {0, SkipRows{SkipRows::Count{UINT64_MAX}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = data_row_offset(c.header, c.skip);
        if (c.want) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, *c.want);
        } else {
            EXPECT_FALSE(r);
        }
    }
}

}  // namespace
