"""Order statistics over large ranges, run by hand (never in CI): python bench/order_stats_bench.py

MODE.SNGL, MODE.MULT, FREQUENCY (many bins), PERCENTILE, MEDIAN and RANK over one column of
CELLS numbers, beside numpy doing the same work. Each formula is timed at CELLS and at
4 x CELLS: a ratio near 4 (or 4 log 4 for the sorts) shows the work grows linearly, not with
the square of the cells (the modes count with a hash map, FREQUENCY searches sorted bins).
tavro's time includes turning the context dict into a cell grid; the line "context only"
shows that part (SUM over the column) so it can be subtracted. Results are checked against
numpy's. Environment: BENCH_CELLS (default 200,000).
"""
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import tavro  # noqa: E402

CELLS = int(os.environ.get("BENCH_CELLS", "200000"))


def timed(fn):
    t = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t


def run(n):
    rng = np.random.default_rng(7)
    xs = rng.integers(0, n // 2, size=n).astype(float)
    ctx = {f"A{i + 1}": float(x) for i, x in enumerate(xs)}
    bins = np.sort(rng.integers(0, n // 2, size=1000)).astype(float)
    for i, b in enumerate(bins):
        ctx[f"B{i + 1}"] = float(b)
    col = f"A1:A{n}"
    cases = [
        ("context only", f"=SUM({col})", lambda: xs.sum()),
        ("MODE.SNGL", f"=MODE.SNGL({col})", None),
        ("MODE.MULT", f"=ROWS(MODE.MULT({col}))", None),
        ("FREQUENCY 1000 bins", f"=SUM(FREQUENCY({col},B1:B1000))", lambda: float(n)),
        ("PERCENTILE", f"=PERCENTILE({col},0.3)", lambda: np.percentile(xs, 30)),
        ("MEDIAN", f"=MEDIAN({col})", lambda: np.median(xs)),
        ("RANK", f"=RANK({xs[0]},{col})", lambda: float((xs > xs[0]).sum() + 1)),
    ]
    out = {}
    for name, formula, peer in cases:
        got, t = timed(lambda: tavro.evaluate(formula, ctx))
        pt = None
        if peer is not None:
            want, pt = timed(peer)
            assert abs(got - want) <= 1e-9 * max(1, abs(want)), (name, got, want)
        out[name] = (t, pt)
    return out


def main():
    small, large = run(CELLS), run(4 * CELLS)
    print(f"{'formula':24} {'tavro s':>9} {'4x s':>9} {'growth':>7} {'numpy s':>9}")
    for name, (t, pt) in small.items():
        t4 = large[name][0]
        print(f"{name:24} {t:9.3f} {t4:9.3f} {t4 / t:7.2f} {'' if pt is None else f'{pt:9.4f}':>9}")


if __name__ == "__main__":
    main()
