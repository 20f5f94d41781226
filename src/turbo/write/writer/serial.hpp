#pragma once
// Date serials as the writer stores them: the 1900 date system with its phantom 29 February 1900
// (serial 60); grid::serial1900_in_system gives the serial a workbook of either system stores.
#include <cstdint>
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

// The ISO text of a 1900-system serial: "YYYY-MM-DD", with "THH:MM:SS" when it has a time
// (and ".ffffff" when the time has a fraction of a second).
std::string serial_to_iso(double serial1900);

}  // namespace tavro::turbo::write::writer
