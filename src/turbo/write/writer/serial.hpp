#pragma once
// Date serials of the 1900 date system, with its phantom 29 February 1900 (serial 60), and the
// way a serial is stored in a workbook that uses the 1904 system.
#include <cstdint>
#include <optional>
#include <string>

namespace tavro::turbo::write::writer {

// Days between the two systems' day zero: a 1904 serial is the 1900 serial less this.
inline constexpr double DATE1904_OFFSET = 1462.0;

// Whole-day serial of the date n days after 1899-12-31: n itself up to 28 February 1900, one more
// from then on for the leap day the 1900 date system counts although the year had none.
double day_serial(int64_t days_after_1899_12_31);

// The time of day as a fraction of a day.
double time_fraction(uint32_t hour, uint32_t minute, uint32_t second, uint32_t microsecond);

// Whole-day serial of a proleptic Gregorian date. Arguments are not validated; any input gives a
// number (64-bit arithmetic, no overflow for any 32-bit year).
double date_to_serial(int32_t year, uint32_t month, uint32_t day);

// The serial with the time of day as its fraction.
double datetime_to_serial(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                          uint32_t second, uint32_t microsecond);

// The serial to store for a 1900-system serial: unchanged, or shifted to the 1904 system. Absent
// when the date lies before the system's first day (1900-01-01, or 1904-01-01 with date1904):
// such a date has no serial that reads back as itself.
std::optional<double> stored_serial(double serial1900, bool date1904);

// The ISO text of a 1900-system serial: "YYYY-MM-DD", with "THH:MM:SS" when it has a time
// (and ".ffffff" when the time has a fraction of a second).
std::string serial_to_iso(double serial1900);

}  // namespace tavro::turbo::write::writer
