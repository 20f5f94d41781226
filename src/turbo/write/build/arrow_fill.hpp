#pragma once
// Arrow columns into the rows of a model sheet: the bulk fill of the write functions' columnar
// input, run in blocks of rows on the worker pool. Reads only the Arrow buffers, whose owners the
// caller keeps alive for the whole fill.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "arrow/import.hpp"
#include "turbo/error/error.hpp"
#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::build {

template <class T>
using Result = std::expected<T, turbo::error::TurboError>;

// Slots [start, start + count) of one array: a whole array, or a record batch's window on its child.
struct ArrowChunk {
    arrow::ArrayView view;
    int64_t start = 0;
    int64_t count = 0;
};

// The UTC offsets of one time zone over the instants of a column: offsets[i] seconds east of
// UTC from starts[i] on (the first also before it).
struct ZoneOffsets {
    std::vector<int64_t> starts;
    std::vector<int64_t> offsets;
    int64_t at(double utc_seconds) const;
};

// One column read in place: its chunks in order, and for timestamps with a zone, the zone's
// offsets (their wall-clock time is written); null writes timestamps as UTC.
struct ArrowColumn {
    std::string name;
    std::vector<ArrowChunk> chunks;
    int64_t length = 0;
    std::shared_ptr<const ZoneOffsets> zone;
};

// The zone the column's timestamps name (directly or as a dictionary's values); empty for none.
std::string_view column_zone(const ArrowColumn& c);

// The zone's offsets at every instant of the column's timestamps, from `offset_at` (seconds east
// of UTC at a whole UTC second): asked at the start and end of each day the column holds, and
// where those differ, bisected to the second the offset changes.
template <class F>
ZoneOffsets zone_offsets(const ArrowColumn& c, F&& offset_at);
std::vector<int64_t> column_days(const ArrowColumn& c);  // the distinct UTC days, ascending

// "column 2" or "column 2 ('price')": how messages name a column.
std::string column_label(size_t i, const std::string& name);

// Whether every chunk has a kind the fill can write: numbers, booleans, texts, dates,
// timestamps (written as given: a zone's wall-clock time is the caller's to work out), durations,
// times of day, and dictionaries of any of these.
bool readable(const arrow::ArrayView& v);
bool readable(const ArrowColumn& c);

// Fills rows[0 .. rows.size()) from every column, column i becoming sheet column i + 1, each
// row's cells in column order; blocks of rows run on the pool. True when a date, time or duration
// was written (the style engine is then needed). A text whose offsets are broken or a dictionary
// code outside its dictionary fails with a Format error naming the earliest such cell (by column,
// then row). A text longer than a cell holds is cut to the limit (xml::truncate_str); how many
// were cut goes to `cut_texts` when given, for the caller to warn.
Result<bool> fill_arrow_rows(const std::vector<ArrowColumn>& cols, std::vector<model::Row>& rows,
                             uint64_t* cut_texts = nullptr);

// The same for column i alone, on the calling thread (a table mixing Arrow and list columns).
Result<bool> fill_arrow_column(const std::vector<ArrowColumn>& cols, size_t i, std::vector<model::Row>& rows,
                               uint64_t* cut_texts = nullptr);

template <class F>
ZoneOffsets zone_offsets(const ArrowColumn& c, F&& offset_at) {
    constexpr int64_t DAY = 86400;
    ZoneOffsets z;
    auto add = [&](int64_t start, int64_t offset) {
        if (z.offsets.empty() || z.offsets.back() != offset) {
            z.starts.push_back(start);
            z.offsets.push_back(offset);
        }
    };
    for (const int64_t day : column_days(c)) {
        int64_t from = day * DAY;
        const int64_t last = from + DAY - 1;
        int64_t offset = offset_at(from);
        add(from, offset);
        const int64_t at_end = offset_at(last);
        // Each change within the day: the first second whose offset differs, found by bisection.
        while (offset != at_end) {
            int64_t lo = from, hi = last;  // offset_at(lo) == offset, offset_at(hi) != offset
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                (offset_at(mid) == offset ? lo : hi) = mid;
            }
            from = hi;
            offset = offset_at(hi);
            add(hi, offset);
        }
    }
    return z;
}

}  // namespace tavro::turbo::write::build
