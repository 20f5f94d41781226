"""Financial functions on inputs that would start long walks, run by hand (never in CI):
python bench/financial_bench.py

Two tables.
  - Pathological inputs: formulas whose naive evaluation walks a trillion periods or a
    9999-year coupon lattice (CUMIPMT over 1E12 periods, DB and VDB with huge lives, coupon
    functions and bonds from 1900 to 9999, dates far outside the calendar). Each must answer
    promptly; the table shows the median time of one evaluate() call and its answer.
  - Side by side with numpy-financial, what a Python user would pick instead: the cumulative
    interest over N periods (numpy-financial sums ipmt over an array of N periods), IRR of N
    flows, NPV of N flows. Results are checked to agree.
Times are medians of five calls.
"""
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402
import numpy_financial as npf  # noqa: E402

import tavro  # noqa: E402


def median_time(fn, reps=5):
    times, out = [], None
    for _ in range(reps):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times), out


PATHOLOGICAL = [
    "=CUMIPMT(0.01,1E12,1000,1,1E12,0)",
    "=CUMIPMT(1E-13,1E12,1000,1,1E12,0)",
    "=CUMPRINC(1E-13,1E12,1000,5E11,1E12,1)",
    "=DB(1E6,1,1E12,1E12-1)",
    "=VDB(1E6,1,1E12,0,1E12)",
    "=VDB(1E6,1,1E6,0,1E6)",
    "=COUPNUM(1,2958465,4)",
    "=COUPPCD(1E15,2958465,4)",
    "=PRICE(1,2958465,0.05,0.06,100,4,1)",
    "=YIELD(1,2958465,0.05,90,100,4,1)",
    "=DURATION(1,2958465,0.05,0.06,4,1)",
    "=ACCRINT(1,2958400,2958465,0.05,100,4,2)",
    "=ODDFPRICE(100,2958465,1,2958100,0.05,0.06,100,4,1)",
    "=ODDLPRICE(2958000,2958465,1,0.05,0.06,100,4,1)",
]


def main():
    print(f"{'formula':55s} {'ms':>9s}  answer")
    for f in PATHOLOGICAL:
        t, out = median_time(lambda: tavro.evaluate(f))
        print(f"{f:55s} {t * 1e3:9.3f}  {out}")

    print()
    print(f"{'task':32s} {'N':>9s} {'tavro ms':>10s} {'numpy-financial ms':>19s} {'ratio':>7s}")
    for n in (1_000, 100_000, 1_000_000):
        rate, pv = 1e-6, 1000.0
        t_ours, ours = median_time(lambda: tavro.evaluate(f"=CUMIPMT({rate},{n},{pv},1,{n},0)"))
        t_npf, theirs = median_time(lambda: float(npf.ipmt(rate, np.arange(1, n + 1), n, pv).sum()))
        assert abs(ours - theirs) <= 1e-6 * abs(theirs), (ours, theirs)
        print(f"{'CUMIPMT / sum of ipmt':32s} {n:9d} {t_ours * 1e3:10.3f} {t_npf * 1e3:19.3f} {t_npf / t_ours:7.1f}")
    rng = np.random.default_rng(5)
    for n in (100, 300, 1_000):
        flows = np.concatenate([[-50.0 * n], rng.uniform(50, 150, n - 1)])
        arr = "{" + ",".join(repr(float(x)) for x in flows) + "}"
        t_ours, ours = median_time(lambda: tavro.evaluate(f"=IRR({arr})"))
        t_npf, theirs = median_time(lambda: float(npf.irr(flows)))
        ok = (np.isnan(theirs) if isinstance(ours, str) else abs(ours - theirs) <= 1e-6 * max(abs(theirs), 1e-9))
        print(f"{'IRR' + ('' if ok else ' (differs)'):32s} {n:9d} {t_ours * 1e3:10.3f} {t_npf * 1e3:19.3f} "
              f"{t_npf / t_ours:7.1f}")
        t_ours, ours = median_time(lambda: tavro.evaluate(f"=NPV(0.05,{arr})"))
        t_npf, theirs = median_time(lambda: float(npf.npv(0.05, np.concatenate([[0.0], flows]))))
        assert abs(ours - theirs) <= 1e-9 * max(abs(theirs), 1.0), (ours, theirs)
        print(f"{'NPV':32s} {n:9d} {t_ours * 1e3:10.3f} {t_npf * 1e3:19.3f} {t_npf / t_ours:7.1f}")


if __name__ == "__main__":
    main()
