#include "turbo/write/writer/serial.hpp"

#include <cmath>

#include <fmt/format.h>

#include "types/dtype/iso8601.hpp"

namespace tavro::turbo::write::writer {

namespace {

using types::dtype::civil_from_days;
using types::dtype::CivilDate;
using types::dtype::days_from_civil;

// 1899-12-31 as a day count from 1970-01-01.
const int64_t DAY_ZERO = days_from_civil(1899, 12, 31);

}  // namespace

double day_serial(int64_t n) { return static_cast<double>(n >= 0 && n < 60 ? n : n + 1); }

double time_fraction(uint32_t hour, uint32_t minute, uint32_t second, uint32_t microsecond) {
    return ((hour / 24.0 + minute / 1440.0) + second / 86400.0) + microsecond / 86400000000.0;
}

double date_to_serial(int32_t year, uint32_t month, uint32_t day) {
    // Month and day are taken as given (no validation): out-of-range values shift the date.
    return day_serial(days_from_civil(year, month, day) - DAY_ZERO);
}

double datetime_to_serial(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                          uint32_t second, uint32_t microsecond) {
    const double fraction = time_fraction(hour, minute, second, microsecond);
    return fraction + date_to_serial(year, month, day);
}

std::optional<double> stored_serial(double serial1900, bool date1904) {
    if (!std::isfinite(serial1900)) return serial1900;  // the row writer turns these into errors
    if (date1904) {
        const double s = serial1900 - DATE1904_OFFSET;
        if (s < 0.0) return std::nullopt;
        return s;
    }
    if (serial1900 < 1.0) return std::nullopt;
    return serial1900;
}

std::string serial_to_iso(double serial1900) {
    const double whole = std::floor(serial1900);
    auto n = static_cast<int64_t>(whole);
    // Undo the phantom leap day: serials 0..59 are day counts, later ones one higher, earlier
    // ones counted from 1899-12-30.
    if (n < 0 || n >= 61) n -= 1;
    const CivilDate c = civil_from_days(DAY_ZERO + n);
    std::string out = fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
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
