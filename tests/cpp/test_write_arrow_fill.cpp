#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "turbo/write/build/arrow_fill.hpp"

namespace {

using namespace tavro;
using turbo::write::build::ArrowChunk;
using turbo::write::build::ArrowColumn;

// A timestamp[s] array over `values`, held by the caller's vectors.
struct SecondsArray {
    std::vector<int64_t> values;
    const void* buffers[2] = {nullptr, nullptr};
    ArrowSchema schema{};
    ArrowArray array{};
    explicit SecondsArray(std::vector<int64_t> v, const char* format = "tss:Somewhere") : values(std::move(v)) {
        buffers[1] = values.data();
        schema.format = format;
        array.length = static_cast<int64_t>(values.size());
        array.n_buffers = 2;
        array.buffers = buffers;
    }
    ArrowColumn column() const {
        ArrowColumn c;
        auto view = arrow::ArrayView::make(schema, array);
        EXPECT_TRUE(view.has_value());
        c.chunks.push_back(ArrowChunk{*view, 0, view->length()});
        c.length = view->length();
        return c;
    }
};

TEST(WriteArrowFill, ZoneOffsetsFollowEveryChangeToTheSecond) {
    // A zone one hour east of UTC, two hours from 2024-03-31 01:00:00 UTC on, one hour again
    // from 2024-10-27 01:00:00 UTC; the column holds instants on both change days and between.
    constexpr int64_t SPRING = 1711846800, AUTUMN = 1729990800;
    auto offset_at = [&](int64_t t) -> int64_t { return t >= SPRING && t < AUTUMN ? 7200 : 3600; };
    const SecondsArray a({SPRING - 1, SPRING, SPRING + 86400 * 30, AUTUMN - 1, AUTUMN});
    const ArrowColumn c = a.column();
    EXPECT_EQ(turbo::write::build::column_zone(c), "Somewhere");
    int calls = 0;
    const auto z = turbo::write::build::zone_offsets(c, [&](int64_t t) {
        ++calls;
        return offset_at(t);
    });
    for (const int64_t t : a.values) EXPECT_EQ(z.at(static_cast<double>(t)), offset_at(t)) << t;
    EXPECT_EQ(z.at(SPRING - 0.5), 3600);  // a fraction of a second before the change
    EXPECT_EQ(z.starts.size(), 3u);        // one start per offset met, not per instant
    EXPECT_LT(calls, 100);                 // two per day held, and a bisection per change
}

TEST(WriteArrowFill, NoZoneNoOffsets) {
    const SecondsArray a({0, 86400}, "tss:");
    EXPECT_EQ(turbo::write::build::column_zone(a.column()), "");
    EXPECT_EQ(turbo::write::build::ZoneOffsets{}.at(12345.0), 0);
}

}  // namespace
