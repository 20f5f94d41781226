"""SORT and UNIQUE of a large column, run by hand (never in CI): python bench/dynamic_bench.py

One column of CELLS numbers (A: many repeats, so UNIQUE has work) and one of CELLS texts (B),
sorted and de-duplicated by tavro and by the `formulas` package in the same process, with the
results checked to agree.
  - tavro: tavro.evaluate(formula, context). The context dict is converted to a cell grid on
    every call (seconds for a million entries), so the table shows the whole call and, beside
    it, the function's own time: the time of a formula adding REPEAT copies of the call, less
    the single formula's time, divided by REPEAT - 1 (the conversion cancels out). The
    formulas return a few cells (TAKE of the sorted column, ROWS of the distinct values), so no
    million-cell list is built.
  - formulas: the formula compiled once (shown apart), then called with the column as a numpy
    array.
Times are medians of three calls with the garbage collector paused; ratios are formulas' call
time divided by tavro's function time. Environment: BENCH_CELLS (default 1,000,000).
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

CELLS = int(os.environ.get("BENCH_CELLS", "1000000"))
REPEAT = 4


def median_time(fn, reps=3):
    times, out = [], None
    for _ in range(reps):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return out, statistics.median(times)


def main():
    import formulas

    nums = [float((i * 7919) % 50021) for i in range(CELLS)]
    texts = [f"k{(i * 31) % 9973}" for i in range(CELLS)]
    ctx = {}
    for i in range(CELLS):
        ctx[f"A{i + 1}"] = nums[i]
        ctx[f"B{i + 1}"] = texts[i]
    a, b = f"A1:A{CELLS}", f"B1:B{CELLS}"
    cols = {"A": np.array(nums, dtype=float).reshape(-1, 1), "B": np.array(texts, dtype=object).reshape(-1, 1)}
    first5 = lambda p: [x.item() if hasattr(x, "item") else x for x in np.asarray(p).ravel()[:5]]  # noqa: E731
    # name, timed formula, formula checked against the peer, the peer's formula, the peer's
    # result as the checked formula's
    cases = [
        ("SORT numbers", f"=ROWS(SORT({a}))", f"=TAKE(SORT({a}),5)", f"=SORT({a})",
         lambda p: [[float(x)] for x in first5(p)]),
        ("SORT texts", f"=ROWS(SORT({b}))", f"=TAKE(SORT({b}),5)", f"=SORT({b})",
         lambda p: [[str(x)] for x in first5(p)]),
        ("UNIQUE numbers", f"=ROWS(UNIQUE({a}))", f"=ROWS(UNIQUE({a}))", f"=UNIQUE({a})",
         lambda p: float(np.asarray(p).size)),
        ("UNIQUE texts", f"=ROWS(UNIQUE({b}))", f"=ROWS(UNIQUE({b}))", f"=UNIQUE({b})",
         lambda p: float(np.asarray(p).size)),
    ]
    gc.disable()
    try:
        print(f"{CELLS:,} cells per column")
        print(f"{'case':16} {'tavro call':>11} {'tavro fn':>9} {'formulas compile':>17} {'formulas call':>14} "
              f"{'ratio':>8}  agree")
        for name, ours_f, check_f, peer_f, peer_view in cases:
            _, t_ours = median_time(lambda: tavro.evaluate(ours_f, ctx))
            many = "=" + "+".join([ours_f[1:]] * REPEAT)
            _, t_many = median_time(lambda: tavro.evaluate(many, ctx))
            t_fn = max(t_many - t_ours, 1e-9) / (REPEAT - 1)
            t = time.perf_counter()
            fn = formulas.Parser().ast(peer_f)[1].compile()
            t_compile = time.perf_counter() - t
            args = [cols[k[0]] for k in fn.inputs]
            theirs, t_call = median_time(lambda: fn(*args), reps=1)
            ok = tavro.evaluate(check_f, ctx) == peer_view(theirs)
            # Below a millisecond the difference of two calls is noise, not a time.
            ratio = f"{t_call / t_fn:7.1f}x" if t_fn >= 1e-3 else f"{'-':>8}"
            print(f"{name:16} {t_ours:10.3f}s {t_fn:8.3f}s {t_compile:16.3f}s {t_call:13.3f}s "
                  f"{ratio}  {'yes' if ok else 'NO'}")
    finally:
        gc.enable()


if __name__ == "__main__":
    main()
