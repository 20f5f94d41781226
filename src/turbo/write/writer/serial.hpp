#pragma once
// Date serials as the writer stores them: the 1900 date system with its phantom 29 February 1900
// (serial 60), and the way a serial is stored in a workbook that uses the 1904 system.
#include <cstdint>
#include <optional>
#include <string>

namespace tavro::turbo::write::writer {

// The time of day as a fraction of a day.
double time_fraction(uint32_t hour, uint32_t minute, uint32_t second, uint32_t microsecond);

// Whole-day serial of a proleptic Gregorian date (grid::day_number_to_serial1900). Arguments are
// not validated; any input gives a number (64-bit arithmetic, no overflow for any 32-bit year).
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
