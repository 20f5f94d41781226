#pragma once
// Calendar dates and the serial dates of workbooks.
//
// A date serial is a number of days, its fraction the time of day. A workbook uses one of two
// systems:
//   - 1900: serial 1 is 1900-01-01 and 0 is 1899-12-31 (shown as 1900-01-00). Serial 60 is
//     1900-02-29, a day that never was; from 1900-03-01 (61) on, serials run one above the true
//     day count. Below 0 the true count continues backward (-1 is 1899-12-30).
//   - 1904: serial 0 is 1904-01-01, a true day count both ways; a 1904 serial is the 1900 serial
//     of the same day (from March 1900 on) less DATE1904_OFFSET.
// Calendar dates are proleptic Gregorian with astronomical years (year 0 exists). Day numbers
// count days since 1970-01-01 (negative before it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::grid {

inline constexpr int64_t SECONDS_PER_DAY = 86'400;
inline constexpr int64_t MS_PER_DAY = 86'400'000;

struct CivilDate {
    int64_t year = 0;
    int64_t month = 1;  // 1..12
    int64_t day = 1;    // 1..31; 0 only for serial 0 of the 1900 system

    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

constexpr int64_t floor_div(int64_t a, int64_t b) noexcept { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Gregorian leap year.
constexpr bool is_leap_year(int64_t year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
// Days in a Gregorian month (1..12).
constexpr int64_t days_in_month(int64_t year, int64_t month) noexcept {
    constexpr int64_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Leap year of a serial date system: Gregorian, and 1900 too in the 1900 system (its phantom
// 29 February).
constexpr bool is_leap_year(int64_t year, bool date1904) noexcept { return is_leap_year(year) || (!date1904 && year == 1900); }
// Days in a month (1..12) of a serial date system: February 1900 has 29 in the 1900 system.
constexpr int64_t month_length(int64_t year, int64_t month, bool date1904) noexcept {
    return month == 2 && is_leap_year(year, date1904) ? 29 : days_in_month(year, month);
}

constexpr int64_t floor_mod(int64_t a, int64_t m) noexcept {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}
// Weekday of a whole serial as the serial count has it (so 1900-01-01 of the 1900 system is a
// Sunday): Monday-based 0 Monday .. 6 Sunday, Sunday-based 0 Sunday .. 6 Saturday.
constexpr int64_t weekday_monday(int64_t n, bool date1904) noexcept { return floor_mod(date1904 ? n + 4 : n - 2, 7); }
constexpr int64_t weekday_sunday(int64_t n, bool date1904) noexcept { return floor_mod(date1904 ? n + 5 : n - 1, 7); }

// The day number of a date. `month` must be 1..12; `day` is carried through the count, so day
// 0 is the last day of the previous month and day 32 runs into the next. Exact for any year a
// 64-bit count of days can hold.
constexpr int64_t days_from_civil(int64_t year, int64_t month, int64_t day) noexcept {
    // Counting years from March makes the leap day the last day of its year.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;  // 719,468: days from 0000-03-01 to 1970-01-01
}

// The date of a day number.
constexpr CivilDate civil_from_days(int64_t days) noexcept {
    const int64_t z = days + 719'468;
    const int64_t era = floor_div(z, 146'097);
    const int64_t doe = z - era * 146'097;
    const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Day numbers of the two systems' day zero, and 1970-01-01 as a serial.
inline constexpr int64_t DAY_1899_12_31 = days_from_civil(1899, 12, 31);
inline constexpr int64_t DAY_1899_12_30 = days_from_civil(1899, 12, 30);
inline constexpr int64_t DAY_1904_01_01 = days_from_civil(1904, 1, 1);
// Serial of 1970-01-01 in the 1900 system, i.e. the days from 1899-12-30 to it.
inline constexpr int64_t UNIX_EPOCH_SERIAL = -DAY_1899_12_30;
// Days between the two systems' day zero (from March 1900 on): 1904 serial = 1900 serial less it.
inline constexpr int64_t DATE1904_OFFSET = DAY_1904_01_01 - DAY_1899_12_30;
// 9999-12-31, the last date a serial names, in each system.
inline constexpr int64_t MAX_SERIAL_1900 = days_from_civil(9999, 12, 31) - DAY_1899_12_30;
inline constexpr int64_t MAX_SERIAL_1904 = MAX_SERIAL_1900 - DATE1904_OFFSET;

// The whole serial of a date. `month` must be 1..12; `day` is carried as in days_from_civil.
// Exactly 1900-02-29 of the 1900 system is serial 60.
constexpr int64_t civil_to_serial(int64_t year, int64_t month, int64_t day, bool date1904) noexcept {
    const int64_t d = days_from_civil(year, month, day);
    if (date1904) return d - DAY_1904_01_01;
    if (year == 1900 && month == 2 && day == 29) return 60;
    const int64_t s = d - DAY_1899_12_31;
    return s < 60 ? s : s + 1;
}

// The date of a whole serial; the exact inverse of civil_to_serial. Serial 0 of the 1900 system
// is 1900-01-00 and 60 is 1900-02-29.
constexpr CivilDate serial_to_civil(int64_t serial, bool date1904) noexcept {
    if (date1904) return civil_from_days(serial + DAY_1904_01_01);
    if (serial == 0) return {1900, 1, 0};
    if (serial == 60) return {1900, 2, 29};
    return civil_from_days(serial < 60 ? serial + DAY_1899_12_31 : serial - 1 + DAY_1899_12_31);
}

// The 1900-system serial of a day number (possibly with a fraction of a day), as a writer
// stores it: from 1899-12-31 to the phantom leap day the count runs from 1899-12-31, so
// 1900-01-01 is 1; on either side of that stretch from 1899-12-30 (1900-03-01 is 61,
// 1899-12-29 is -1). Serials below 1 name no date a workbook can show; they stay ordered.
constexpr double day_number_to_serial1900(double days) noexcept {
    const double s = days - static_cast<double>(DAY_1899_12_30);
    return s >= 1.0 && s < 61.0 ? s - 1.0 : s;
}

// The serial of a day number (with its fraction) in either system: day_number_to_serial1900,
// or a true count from 1904-01-01.
constexpr double day_number_to_serial(double days, bool date1904) noexcept {
    return date1904 ? days - static_cast<double>(DAY_1904_01_01) : day_number_to_serial1900(days);
}

// A day's serial with a time of day (a fraction below 1) added, kept on that day: far from 1900
// a double cannot tell a day's last microseconds from the next midnight, and a sum that reaches
// it is the day's last millisecond instead (the finest time a spreadsheet application shows, and
// one that readers rounding to the microsecond keep on that day). A fraction of 1 or more is
// added as it is.
inline double serial_at_time(double day_serial, double fraction) noexcept {
    const double s = day_serial + fraction;
    if (!(fraction < 1.0) || s < day_serial + 1.0) return s;
    return day_serial + 86399999.0 / 86400000.0;
}

// A 1900-system serial (with its time of day) as the serial of the given system: unchanged, or
// moved to the 1904 system. Absent when that system cannot show the day: before its day 0
// (1899-12-31, shown as 1900-01-00, or 1904-01-01) or from 10000-01-01 on. The 1900 system's day 0
// keeps the times of day that time-only values read back as (1899-12-30 counts as it too, see
// day_number_to_serial1900). Values that are not finite pass unchanged.
std::optional<double> serial1900_in_system(double serial1900, bool date1904) noexcept;

// The day number of a whole serial as day_number_to_serial1900 makes it (the phantom serial 60
// reads as 1900-03-01, like 61).
constexpr int64_t serial1900_to_day_number(int64_t serial) noexcept {
    return serial >= 0 && serial < 61 ? serial + DAY_1899_12_31 : serial + DAY_1899_12_30;
}

// The day number of a proleptic Gregorian ordinal as Python's date.toordinal() counts it
// (0001-01-01 is ordinal 1).
constexpr int64_t day_number_of_ordinal(int64_t ordinal) noexcept { return ordinal - 1 + days_from_civil(1, 1, 1); }

// A serial as milliseconds since 1970-01-01T00:00:00, rounded to the nearest millisecond (halves
// away from zero); none for a serial that names no date (not finite, negative, or past
// 9999-12-31). In the 1900 system serials below 60 count from 1899-12-31 (serial 1 is
// 1900-01-01), the others from 1899-12-30, so the phantom day 60 reads as 1900-02-28.
std::optional<int64_t> serial_to_unix_ms(double serial, bool date1904) noexcept;

// A count of days (with its fraction) as milliseconds, rounded to the nearest one, halves away
// from zero; none when it does not fit 64 bits or is not a number.
std::optional<int64_t> days_to_ms(double days) noexcept;

// "YYYY-MM-DD" for years 0..9999; none otherwise or for a date that does not exist.
std::optional<CivilDate> parse_iso_date(std::string_view text) noexcept;
// The date as "YYYY-MM-DD": the year in at least four places, a '-' taking one of them ("-044").
std::string iso_date(const CivilDate& date);
void append_iso_date(std::string& out, const CivilDate& date);

}  // namespace tavro::grid
