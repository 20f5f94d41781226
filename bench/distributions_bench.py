"""Distribution functions at large parameters, run by hand (never in CI):
python bench/distributions_bench.py

Each formula is evaluated REPEAT times through tavro.evaluate and the same value is computed
by scipy.stats (what a Python user would call instead); the table shows the time per call of
each and the relative difference of the answers. The rows are the ones whose series would need
about sqrt(shape) steps if summed directly (shapes of 1e9 and 1e12, degrees of freedom of 1e9),
and the quantiles, which search. A row that takes milliseconds rather than microseconds means
a kernel lost its large-parameter method. The line "evaluate overhead" (=1+1) shows what every
call costs before any function runs. Where the answers differ beyond rounding, the oracle table
(tests/oracles/distributions_oracle.json, 30-digit mpmath) says which side is right: scipy's
gamma density at shape 1e9 loses about six digits to its log-gamma difference.
Environment: BENCH_REPEAT (default 200).
"""
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

from scipy import stats  # noqa: E402

import tavro  # noqa: E402

REPEAT = int(os.environ.get("BENCH_REPEAT", "200"))

CASES = [
    ("evaluate overhead", "=1+1", lambda: 2.0),
    ("GAMMA.DIST 1e9 cdf", "=GAMMA.DIST(1E9,1E9,1,TRUE)", lambda: stats.gamma.cdf(1e9, 1e9)),
    ("GAMMA.DIST 1e12 cdf", "=GAMMA.DIST(1E12+1E6,1E12,1,TRUE)", lambda: stats.gamma.cdf(1e12 + 1e6, 1e12)),
    ("GAMMA.DIST 1e9 pdf", "=GAMMA.DIST(1E9,1E9,1,FALSE)", lambda: stats.gamma.pdf(1e9, 1e9)),
    ("CHISQ.DIST.RT 1e9", "=CHISQ.DIST.RT(1E9+3E4,1E9)", lambda: stats.chi2.sf(1e9 + 3e4, 1e9)),
    ("GAMMA.INV 1e9", "=GAMMA.INV(0.3,1E9,1)", lambda: stats.gamma.ppf(0.3, 1e9)),
    ("CHISQ.INV 1e9", "=CHISQ.INV(0.3,1E9)", lambda: stats.chi2.ppf(0.3, 1e9)),
    ("BETA.DIST 1e9", "=BETA.DIST(0.25,1E9,3E9,TRUE)", lambda: stats.beta.cdf(0.25, 1e9, 3e9)),
    ("BETA.INV 1e6", "=BETA.INV(0.3,1E6,1E6)", lambda: stats.beta.ppf(0.3, 1e6, 1e6)),
    ("T.DIST 1e9 df", "=T.DIST(1,1E9,TRUE)", lambda: stats.t.cdf(1, 1e9)),
    ("T.INV 1e9 df", "=T.INV(0.9,1E9)", lambda: stats.t.ppf(0.9, 1e9)),
    ("F.DIST 1e6 df", "=F.DIST(1.001,1E6,1E6,TRUE)", lambda: stats.f.cdf(1.001, 1e6, 1e6)),
    ("F.INV 1e6 df", "=F.INV(0.3,1E6,1E6)", lambda: stats.f.ppf(0.3, 1e6, 1e6)),
    ("NORM.S.INV tail", "=NORM.S.INV(1E-300)", lambda: stats.norm.ppf(1e-300)),
    ("BETA.INV tiny quantile", "=BETA.INV(1E-10,0.1,1)", lambda: stats.beta.ppf(1e-10, 0.1, 1)),
]


def per_call(fn):
    fn()
    t = time.perf_counter()
    for _ in range(REPEAT):
        out = fn()
    return out, (time.perf_counter() - t) / REPEAT


def main():
    print(f"{'case':24} {'tavro us':>10} {'scipy us':>10} {'rel diff':>10}")
    for name, formula, peer in CASES:
        got, t = per_call(lambda: tavro.evaluate(formula))
        want, pt = per_call(peer)
        diff = abs(got - want) / abs(want) if isinstance(got, float) and want else float("nan")
        print(f"{name:24} {t * 1e6:10.1f} {pt * 1e6:10.1f} {diff:10.1e}" + ("" if isinstance(got, float) else f"  {got}"))


if __name__ == "__main__":
    main()
