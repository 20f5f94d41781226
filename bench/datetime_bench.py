"""Date function benchmark, run by hand (never in CI): python bench/datetime_bench.py

1. Pathological inputs must answer at once: serials of +-1E15, a billion working days (with and
   without holidays), working days over the whole date range, month steps of ten million
   months. Each line shows the answer and the median time of one evaluate() call.
2. Working-day arithmetic side by side with what a Python user would pick instead, numpy's
   busday_offset (rolled to the preceding working day first, which makes its count start where
   WORKDAY's does) and busday_count, one call each, same dates, same holidays: the offsets of
   growing day counts should cost the same whatever the count.
Times are medians of five calls.
"""
import datetime

import numpy as np

from text_bench import median_time, tavro  # the extension from python/, and the timing helper


def serial_to_date(s):
    return datetime.date(1899, 12, 30) + datetime.timedelta(days=int(s))


def main():
    # 1,000 holidays spread over four years from 2024, as a column of the context grid.
    holidays = {f"H{i + 1}": 45292 + (i * 37) % 1461 for i in range(1000)}
    print("pathological inputs (one call each)")
    for f in ["=YEAR(1E15)", "=YEAR(-1E15)", "=WEEKDAY(1E15)", "=EDATE(45292,10000000)", "=EOMONTH(1E15,-1E15)",
              "=WORKDAY(1,1E9)", "=WORKDAY(1,1E12)", "=WORKDAY(1,2000000)", "=WORKDAY(2958465,-2000000)",
              "=WORKDAY(45292,500000,H1:H1000)", '=WORKDAY.INTL(45292,300000,"1111110",H1:H1000)',
              "=NETWORKDAYS(1,2958465)", "=NETWORKDAYS(1,2958465,H1:H1000)", "=YEARFRAC(1,2958465,1)",
              "=DATEDIF(1,2958465,\"YD\")", "=DAYS360(1E15,1)"]:
        got = tavro.evaluate(f, holidays)
        t = median_time(lambda: tavro.evaluate(f, holidays))
        print(f"  {f:52s} {got!s:>16s} {t * 1e6:10.1f} us")

    print("working days: tavro evaluate() vs numpy busday_offset/busday_count")
    hol = np.array([serial_to_date(v) for v in holidays.values()], dtype="datetime64[D]")
    start = np.datetime64(serial_to_date(45292))
    for n in [10, 1000, 100000, 1000000]:
        f = f"=WORKDAY(45292,{n},H1:H1000)"
        ours = tavro.evaluate(f, holidays)
        theirs = np.busday_offset(start, n, roll="preceding", holidays=hol)
        assert serial_to_date(ours) == theirs.astype(datetime.date), (n, ours, theirs)
        t_ours = median_time(lambda: tavro.evaluate(f, holidays))
        t_np = median_time(lambda: np.busday_offset(start, n, roll="preceding", holidays=hol))
        print(f"  offset {n:>8d} days      tavro {t_ours * 1e6:9.1f} us   numpy {t_np * 1e6:9.1f} us")
    for span in [31, 3650, 2000000]:
        f = f"=NETWORKDAYS(45292,{45292 + span},H1:H1000)"
        ours = tavro.evaluate(f, holidays)
        end = np.datetime64(serial_to_date(45292 + span + 1))
        theirs = np.busday_count(start, end, holidays=hol)
        assert ours == theirs, (span, ours, theirs)
        t_ours = median_time(lambda: tavro.evaluate(f, holidays))
        t_np = median_time(lambda: np.busday_count(start, end, holidays=hol))
        print(f"  count over {span:>8d} days  tavro {t_ours * 1e6:9.1f} us   numpy {t_np * 1e6:9.1f} us")


if __name__ == "__main__":
    main()
