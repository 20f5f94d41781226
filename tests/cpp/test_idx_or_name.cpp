// Choosing a sheet by index (negative from the end) or by exact name.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "types/idx_or_name.hpp"

namespace {

using tavro::types::idx_or_name::IdxOrName;
using tavro::types::idx_or_name::position_in;

TEST(PositionIn, IndexesAndNames) {
    const std::vector<std::string> names{"Data", "data", "Chart", "Data"};
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min(), MAX = std::numeric_limits<int64_t>::max();
    struct Case {
        IdxOrName which;
        std::optional<size_t> want;
    } cases[] = {
        {IdxOrName::index(0), 0},
        {IdxOrName::index(3), 3},
        {IdxOrName::index(4), std::nullopt},
        {IdxOrName::index(-1), 3},
        {IdxOrName::index(-4), 0},
        {IdxOrName::index(-5), std::nullopt},
        {IdxOrName::index(MIN), std::nullopt},  // no overflow when counting from the end
        {IdxOrName::index(MAX), std::nullopt},
        {IdxOrName::name("data"), 1},  // exact, case-sensitive
        {IdxOrName::name("Data"), 0},  // the first of equal names
        {IdxOrName::name("DATA"), std::nullopt},
        {IdxOrName::name(""), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(position_in(names, c.which), c.want) << c.which.to_string();
    EXPECT_EQ(position_in({}, IdxOrName::index(0)), std::nullopt);
    EXPECT_EQ(position_in({}, IdxOrName::index(-1)), std::nullopt);
}

}  // namespace
