#include "turbo/write/writer/serial.hpp"

#include <cmath>

#include <fmt/format.h>

#include "grid/date.hpp"

namespace tavro::turbo::write::writer {

double time_fraction(uint32_t hour, uint32_t minute, uint32_t second, uint32_t microsecond) {
    return ((hour / 24.0 + minute / 1440.0) + second / 86400.0) + microsecond / 86400000000.0;
}

double date_to_serial(int32_t year, uint32_t month, uint32_t day) {
    // Month and day are taken as given (no validation): out-of-range values shift the date.
    return grid::day_number_to_serial1900(static_cast<double>(grid::days_from_civil(year, month, day)));
}

double datetime_to_serial(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                          uint32_t second, uint32_t microsecond) {
    return grid::serial_at_time(date_to_serial(year, month, day), time_fraction(hour, minute, second, microsecond));
}

std::string serial_to_iso(double serial1900) {
    const double whole = std::floor(serial1900);
    const auto n = static_cast<int64_t>(whole);
    std::string out = grid::iso_date(grid::civil_from_days(grid::serial1900_to_day_number(n)));
    auto micros = static_cast<int64_t>(std::llround((serial1900 - whole) * 86400000000.0));
    if (micros >= 86400000000LL) micros = 86400000000LL - 1;
    if (micros > 0) {
        const int64_t secs = micros / 1000000;
        out += fmt::format("T{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
        if (micros % 1000000) out += fmt::format(".{:06}", micros % 1000000);
    }
    return out;
}

}  // namespace tavro::turbo::write::writer
