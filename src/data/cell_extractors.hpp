#pragma once
// One cell as a text, a day count or a millisecond count, for string, date and duration
// columns. None of them fails: a cell without such a value gives none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sheetreader/core/cells.hpp"

namespace tavro::data::cell_extractors {

namespace core = sheetreader::core;
using turbo::structural::StringArena;

// Integer digits; a float by excel_float_to_string (as a formula bar shows it); a text unchanged; "true"/"false"; a date-time
// serial as "YYYY-MM-DD HH:MM:SS" with ".fff" when it has milliseconds, and an ISO date-time or
// date text that names a date the same way (any other such text unchanged). None for durations,
// errors and empty cells, and for a serial naming no date.
std::optional<std::string> extract_string(const core::Value& v, const StringArena* shared = nullptr);
// The same as a view: into the cell's own text, or into `scratch` for a formatted value.
std::optional<std::string_view> extract_string_view(const core::Value& v, const StringArena* shared,
                                                    std::string& scratch);

// Days since 1970-01-01: an ISO date-time or date text; a number read as a 1900-system serial;
// a date-time serial in its own date system. The time of day is dropped (the day it falls in).
std::optional<int32_t> extract_date_as_num_days(const core::Value& v);

// Milliseconds: an ISO 8601 duration text, or a date-time serial read as days; rounded to the
// nearest millisecond. Numbers are not durations.
std::optional<int64_t> extract_duration_as_ms(const core::Value& v);

// Milliseconds since 1970-01-01T00:00:00 for a datetime column: a number as a 1900-system serial,
// a date-time serial (a time span included) in its own system, an ISO date-time text; none for a
// value outside year 0 to 9999 of the calendar and for any other cell.
std::optional<int64_t> extract_datetime_as_ms(const core::Value& v);

}  // namespace tavro::data::cell_extractors
