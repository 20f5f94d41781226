"""Order statistics over large ranges, run by hand (never in CI): python bench/order_stats_bench.py

Each case puts its data into one context dict and evaluates one formula with tavro.evaluate,
beside numpy doing the same work on an array:

  - MODE.SNGL over CELLS distinct values (no value repeats: #N/A, numpy: np.unique's counts)
  - MODE.MULT over CELLS values drawn from CELLS / 2 (numpy: np.unique with counts)
  - FREQUENCY of CELLS values into BINS unsorted bins (numpy: searchsorted + bincount)
  - STDEV, MEDIAN, PERCENTILE over BIG cells; RANK over CELLS cells

The context dict is turned into a cell grid on every evaluate() call. The column "convert"
is that part alone (the formula =1 with the same context); "function" is the whole call less
it: reading the range from the grid, collecting its numbers and the function itself, which is
what numpy's column compares with (numpy gets its array for free). Times are medians of five
calls with the garbage collector paused. "growth" is the function time at the full size over
the time at a quarter of it: near 4 (a little more for the sorts) shows the work grows
linearly, not with the square (the modes count with a hash map, FREQUENCY searches its sorted
bins). Results are checked against numpy's.

Environment: BENCH_CELLS (default 200,000), BENCH_BINS (50,000), BENCH_BIG (1,000,000).
"""
import gc
import os
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import tavro  # noqa: E402

CELLS = int(os.environ.get("BENCH_CELLS", "200000"))
BINS = int(os.environ.get("BENCH_BINS", "50000"))
BIG = int(os.environ.get("BENCH_BIG", "1000000"))


def median_time(fn, reps=5):
    times, out = [], None
    gc.disable()
    try:
        for _ in range(reps):
            t = time.perf_counter()
            out = fn()
            times.append(time.perf_counter() - t)
    finally:
        gc.enable()
    return out, statistics.median(times)


def column(ctx, letter, xs):
    for i, x in enumerate(xs):
        ctx[f"{letter}{i + 1}"] = float(x)
    return f"{letter}1:{letter}{len(xs)}"


def mode_distinct(n, rng):
    xs = rng.permutation(n).astype(float) * 0.5
    ctx = {}
    col = column(ctx, "A", xs)

    def peer():
        _, counts = np.unique(xs, return_counts=True)
        return "#N/A" if counts.max() < 2 else None
    return ctx, f"=MODE.SNGL({col})", peer


def mode_mult(n, rng):
    xs = rng.integers(0, n // 2, size=n).astype(float)
    ctx = {}
    col = column(ctx, "A", xs)

    def peer():
        _, counts = np.unique(xs, return_counts=True)
        return float((counts == counts.max()).sum())
    return ctx, f"=ROWS(MODE.MULT({col}))", peer


def frequency(n, rng, bins=None):
    m = max(1, n * BINS // CELLS) if bins is None else bins
    xs = rng.uniform(0, 1000, size=n)
    edges = rng.uniform(0, 1000, size=m)  # unsorted, as a sheet may hold them
    ctx = {}
    col, bin_col = column(ctx, "A", xs), column(ctx, "B", edges)

    def peer():
        counts = np.bincount(np.searchsorted(np.sort(edges), xs, side="left"), minlength=m + 1)
        return float(counts[: m + 1].max())
    return ctx, f"=MAX(FREQUENCY({col},{bin_col}))", peer


def over_big(formula, numpy_fn):
    def make(n, rng):
        xs = rng.normal(100, 15, size=n)
        ctx = {}
        col = column(ctx, "A", xs)
        return ctx, formula.format(col=col), lambda: float(numpy_fn(xs))
    return make


def rank(n, rng):
    xs = rng.normal(0, 1, size=n)
    ctx = {}
    col = column(ctx, "A", xs)
    return ctx, f"=RANK(A1,{col})", lambda: float((xs > xs[0]).sum() + 1)


CASES = [
    (f"MODE.SNGL {CELLS:,} distinct", CELLS, mode_distinct),
    (f"MODE.MULT {CELLS:,}", CELLS, mode_mult),
    (f"FREQUENCY {CELLS:,} x {BINS:,}", CELLS, frequency),
    (f"STDEV {BIG:,}", BIG, over_big("=STDEV({col})", lambda x: np.std(x, ddof=1))),
    (f"MEDIAN {BIG:,}", BIG, over_big("=MEDIAN({col})", np.median)),
    (f"PERCENTILE {BIG:,}", BIG, over_big("=PERCENTILE({col},0.3)", lambda x: np.percentile(x, 30))),
    (f"RANK {CELLS:,}", CELLS, rank),
]


def measure(make, n):
    """(value, function seconds, convert seconds, numpy value, numpy seconds)."""
    ctx, formula, peer = make(n, np.random.default_rng(7))
    got, total = median_time(lambda: tavro.evaluate(formula, ctx))
    _, convert = median_time(lambda: tavro.evaluate("=1", ctx))
    want, numpy_t = median_time(peer)
    return got, max(total - convert, 0.0), convert, want, numpy_t


def agree(got, want):
    if isinstance(want, str) or isinstance(got, str):
        return got == want
    return abs(got - want) <= 1e-9 * max(1.0, abs(want))


def main():
    print(f"{'formula':32} {'convert s':>10} {'function s':>11} {'growth':>7} {'numpy s':>9} {'vs numpy':>9}")
    for name, n, make in CASES:
        got, fn_t, convert, want, numpy_t = measure(make, n)
        assert agree(got, want), (name, got, want)
        _, quarter_t, _, _, _ = measure(make, n // 4)
        growth = fn_t / quarter_t if quarter_t > 0 else float("nan")
        ratio = fn_t / numpy_t if numpy_t > 0 else float("nan")
        print(f"{name:32} {convert:10.3f} {fn_t:11.4f} {growth:7.2f} {numpy_t:9.4f} {ratio:8.1f}x")


if __name__ == "__main__":
    main()
