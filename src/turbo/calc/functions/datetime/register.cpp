#include "turbo/calc/functions/datetime/datetime.hpp"

namespace tavro::turbo::calc::functions::datetime {

void register_(Registry& reg) {
    static constexpr FuncSpec ROWS[] = {
        {"NETWORKDAYS", 2, 3, networkdays, false, false},
        {"NETWORKDAYS.INTL", 2, 4, networkdays_intl, false, false},
        {"WORKDAY", 2, 3, workday, false, false},
        {"WORKDAY.INTL", 2, 4, workday_intl, false, false},
        {"YEARFRAC", 2, 3, yearfrac, false, false},
        {"DAYS360", 2, 3, days360, false, false},
        {"WEEKNUM", 1, 2, weeknum, false, false},
        {"ISOWEEKNUM", 1, 1, isoweeknum, false, false},
        {"TIMEVALUE", 1, 1, timevalue, false, false},
        {"DATE", 3, 3, date, false, false},
        {"TODAY", 0, 0, today, true, false},
        {"NOW", 0, 0, now, true, false},
        {"YEAR", 1, 1, year, false, false},
        {"MONTH", 1, 1, month, false, false},
        {"DAY", 1, 1, day, false, false},
        {"HOUR", 1, 1, hour, false, false},
        {"MINUTE", 1, 1, minute, false, false},
        {"SECOND", 1, 1, second, false, false},
        {"TIME", 3, 3, time, false, false},
        {"WEEKDAY", 1, 2, weekday, false, false},
        {"EDATE", 2, 2, edate, false, false},
        {"EOMONTH", 2, 2, eomonth, false, false},
        {"DATEDIF", 3, 3, datedif, false, false},
        {"DATEVALUE", 1, 1, datevalue, false, false},
        {"DAYS", 2, 2, days, false, false},
    };
    for (const FuncSpec& row : ROWS) reg.insert(row);
}

}  // namespace tavro::turbo::calc::functions::datetime
