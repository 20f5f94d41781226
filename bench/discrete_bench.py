"""Discrete distributions and fits with very large parameters, run by hand (never in CI):
python bench/discrete_bench.py

Each formula with counts from a thousand to 1E15 is timed through tavro.evaluate (best of
REPEAT calls) beside the scipy.stats call a user would make instead, with both answers shown:
the cumulative binomial, negative binomial and Poisson probabilities cost one incomplete beta or
gamma evaluation whatever the count, BINOM.INV about log2(n) of them, BINOM.DIST.RANGE at most
two; the cumulative hypergeometric probability sums its smaller tail only as far as its terms
matter (some 8 standard deviations of terms: the slowest row). LINEST over BENCH_ROWS
observations of 5 variables is set beside numpy.linalg.lstsq. Environment: BENCH_ROWS (default
20,000), REPEAT (default 5).
"""
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402
from scipy import stats  # noqa: E402

import tavro  # noqa: E402

REPEAT = int(os.environ.get("REPEAT", "5"))
ROWS = int(os.environ.get("BENCH_ROWS", "20000"))


def best(fn):
    times = []
    out = None
    for _ in range(REPEAT):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return out, min(times)


CASES = [
    ("=BINOM.DIST(480,1000,0.5,TRUE)", lambda: stats.binom.cdf(480, 1000, 0.5)),
    ("=BINOM.DIST(500000010,1E9,0.5,TRUE)", lambda: stats.binom.cdf(500000010, 1e9, 0.5)),
    ("=BINOM.DIST(5E14,1E15,0.5,TRUE)", lambda: stats.binom.cdf(5e14, 1e15, 0.5)),
    ("=BINOM.DIST(5E14,1E15,0.5,FALSE)", lambda: stats.binom.pmf(5e14, 1e15, 0.5)),
    ("=BINOM.DIST.RANGE(1E15,0.3,299999990000000,300000010000000)",
     lambda: stats.binom.cdf(300000010000000, 1e15, 0.3) - stats.binom.cdf(299999990000000 - 1, 1e15, 0.3)),
    ("=BINOM.INV(1E15,0.3,0.6)", lambda: stats.binom.ppf(0.6, 1e15, 0.3)),
    ("=POISSON.DIST(1E15,1E15,TRUE)", lambda: stats.poisson.cdf(1e15, 1e15)),
    ("=NEGBINOM.DIST(1E15,1E15,0.5,TRUE)", lambda: stats.nbinom.cdf(1e15, 1e15, 0.5)),
    ("=HYPGEOM.DIST(2.5E7,5E7,5E7,1E8,TRUE)", lambda: stats.hypergeom(int(1e8), int(5e7), int(5e7)).cdf(2.5e7)),
    ("=HYPGEOM.DIST(2.5E11,5E11,5E11,1E12,TRUE)", None),
    ("=HYPGEOM.DIST(2.5E14,5E14,5E14,1E15,TRUE)", None),
]


def main():
    print(f"{'formula':52} {'tavro ms':>10} {'scipy ms':>10}  tavro / scipy answers")
    for formula, ref in CASES:
        got, t = best(lambda: tavro.evaluate(formula))
        if ref is None:
            want, ts = "-", float("nan")
        else:
            want, ts = best(ref)
        print(f"{formula:52} {t * 1e3:10.3f} {ts * 1e3:10.3f}  {got!r} / {want!r}")

    rng = np.random.default_rng(3)
    X = rng.normal(size=(ROWS, 5))
    y = X @ np.array([1.5, -2, 0.25, 3, 0.5]) + 4 + rng.normal(size=ROWS)
    ctx = {f"A{i + 1}": float(v) for i, v in enumerate(y)}
    for j, col in enumerate("BCDEF"):
        ctx.update({f"{col}{i + 1}": float(v) for i, v in enumerate(X[:, j])})
    formula = f"=LINEST(A1:A{ROWS},B1:F{ROWS},TRUE,TRUE)"
    got, t = best(lambda: tavro.evaluate(formula, ctx))
    ctx_only, tc = best(lambda: tavro.evaluate(f"=SUM(A1:F{ROWS})", ctx))
    A = np.column_stack([X, np.ones(ROWS)])
    want, ts = best(lambda: np.linalg.lstsq(A, y, rcond=None)[0])
    print(f"{'LINEST ' + str(ROWS) + ' x 5, stats':52} {t * 1e3:10.3f} {ts * 1e3:10.3f}  "
          f"b1 {got[0][4]:.12g} / {want[0]:.12g} (context only: {tc * 1e3:.1f} ms)")


if __name__ == "__main__":
    main()
