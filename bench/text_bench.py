"""Text function benchmark, run by hand (never in CI): python bench/text_bench.py

1. Worst cases of the wildcard search: SEARCH of patterns that almost match at every start
   ("a*a*a*b", "a?a?b", "*b") over texts of n "a" characters, for growing n. The time should grow
   about in proportion to n (the pattern is short), never with n squared.
2. Throughput of a few everyday formulas (TEXT with a grouped format, SUBSTITUTE, TEXTJOIN over
   an area, UPPER): formulas per second through evaluate().
Times are medians of five calls.
"""
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import tavro  # noqa: E402


def median_time(fn, reps=5):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    print("wildcard search, worst cases")
    for pattern in ["a*a*a*b", "a?a?b", "*b", "a*a*a*a*a*a*a*a*a*b"]:
        row = []
        for n in [1000, 4000, 16000, 32000]:
            f = f'=SEARCH("{pattern}",REPT("a",{n}))'
            assert tavro.evaluate(f) == "#VALUE!"
            row.append(f"n={n}: {median_time(lambda: tavro.evaluate(f)) * 1e3:8.2f} ms")
        print(f"  {pattern:24s} " + "  ".join(row))
    print("everyday formulas")
    context = {f"A{i}": f"item {i}" for i in range(1, 1001)}
    for f, ctx, n in [('=TEXT(1234567.891,"#,##0.00")', None, 20000),
                      ('=SUBSTITUTE("the quick brown fox","o","0")', None, 20000),
                      ('=UPPER("straße and ΟΔΟΣ")', None, 20000),
                      ('=TEXTJOIN(",",TRUE,A1:A1000)', context, 20)]:
        t = median_time(lambda: [tavro.evaluate(f, ctx) for _ in range(n)], reps=3)
        print(f"  {f:50s} {n / t:12.0f} per second")


if __name__ == "__main__":
    main()
