#pragma once
// The ISO 8601 texts that spreadsheet cells carry (OpenDocument date, date-time and duration
// values): strict, whole-text parsers with results in Arrow's units, rounded to the nearest
// millisecond. A value outside the 64-bit millisecond range gives none, never a wrapped number.
#include <cstdint>
#include <optional>
#include <string_view>

#include "grid/date.hpp"

namespace tavro::types::dtype {

using grid::MS_PER_DAY;

// "YYYY-MM-DD": days since 1970-01-01; none unless the whole text is a valid calendar date.
std::optional<int32_t> parse_iso_date_days(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction of any length after a point: milliseconds since
// 1970-01-01T00:00:00, the fraction rounded to the nearest millisecond. Hours 00-23, minutes and
// seconds 00-59; nothing after the seconds (no zone).
std::optional<int64_t> parse_iso_datetime_ms(std::string_view text);

// An ISO 8601 duration: optional "-", "P", then optional weeks (W) and days (D), and after "T"
// optional hours (H), minutes (M) and seconds (S); at least one part, a "T" only with a time part
// after it. Every number is decimal digits with an optional fraction (point or comma). Years and
// months have no fixed length and are accepted only as zero (P0Y0M1D). Result in milliseconds,
// rounded to the nearest one; days of any count are kept in full (PT36H, P1DT1H).
std::optional<int64_t> parse_iso_duration_ms(std::string_view text);

}  // namespace tavro::types::dtype
