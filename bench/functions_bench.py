"""Aggregation and criteria benchmark, run by hand (never in CI): python bench/functions_bench.py

Two workloads, each run by tavro and by the `formulas` package in the same process, with the
results checked to agree:

1. Large ranges. One column of CELLS numbers (A) beside CELLS labels (B), and three formulas
   over the whole columns: SUM(A), COUNTIFS(A, ">x", B, "k3") and SUMIFS(A, A, ">x", B, "k3").
   - tavro: tavro.evaluate(formula, context). The context dict is converted to a cell grid on
     every call (seconds for two million entries), so the table shows the whole call and,
     beside it, the cost of one more call of the function inside the same formula: the time
     of a formula adding REPEAT copies of it, less the single formula's time, divided by
     REPEAT - 1 (reading the areas and the function; the conversion cancels out). Times are
     medians of three calls, with Python's garbage collector paused.
   - formulas: the formula parsed and compiled once (shown apart), then the compiled function
     called with the columns as numpy arrays (the inputs it names).
2. Many criteria formulas. A table of TABLE_ROWS rows and FORMULAS formulas, alternately
   COUNTIFS and SUMIFS over it with criteria that differ from formula to formula, as a sheet of
   criteria formulas would hold them.
   - tavro: evaluate() once per formula with the table as context.
   - formulas: each formula parsed, compiled and called once (what a sheet of distinct formulas
     costs it). Being much slower, it runs on the first PEER_FORMULAS formulas; rates
     (formulas per second) are compared.

Ratios are formulas' time divided by tavro's from the same run.
Environment: BENCH_CELLS (default 1,000,000), BENCH_FORMULAS (10,000), BENCH_PEER_FORMULAS (300).
"""
import gc
import math
import os
import statistics
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import tavro  # noqa: E402

CELLS = int(os.environ.get("BENCH_CELLS", "1000000"))
FORMULAS = int(os.environ.get("BENCH_FORMULAS", "10000"))
PEER_FORMULAS = min(FORMULAS, int(os.environ.get("BENCH_PEER_FORMULAS", "300")))
TABLE_ROWS = 200


def timed(fn):
    t = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t


def median_time(fn, reps=3):
    """The result of fn and its median time over reps calls."""
    times = []
    for _ in range(reps):
        out, t = timed(fn)
        times.append(t)
    return out, statistics.median(times)


def agree(a, b):
    try:
        return math.isclose(float(a), float(b), rel_tol=1e-9)
    except (TypeError, ValueError):
        return str(a) == str(b)


def peer_value(v):
    v = np.asarray(v).ravel()[0] if np.ndim(v) else v
    return v.item() if hasattr(v, "item") else v


def large_ranges():
    import formulas

    xs = [float((i * 7919) % 1000) for i in range(CELLS)]
    labels = [f"k{i % 10}" for i in range(CELLS)]
    ctx = {}
    for i in range(CELLS):
        ctx[f"A{i + 1}"] = xs[i]
        ctx[f"B{i + 1}"] = labels[i]
    a, b = f"A1:A{CELLS}", f"B1:B{CELLS}"
    cases = {
        "SUM": f"=SUM({a})",
        "COUNTIFS": f'=COUNTIFS({a},">500",{b},"k3")',
        "SUMIFS": f'=SUMIFS({a},{a},">500",{b},"k3")',
    }
    _, base = median_time(lambda: tavro.evaluate("=1", ctx))
    repeat = 6
    col_a = np.array(xs, dtype=float).reshape(-1, 1)
    col_b = np.array(labels, dtype=object).reshape(-1, 1)
    rows = []
    for name, f in cases.items():
        ours, t_ours = median_time(lambda: tavro.evaluate(f, ctx))
        many = "=" + "+".join([f[1:]] * repeat)
        _, t_many = median_time(lambda: tavro.evaluate(many, ctx))
        t_fn = max(t_many - t_ours, 0.0) / (repeat - 1)
        fn, t_compile = timed(lambda: formulas.Parser().ast(f)[1].compile())
        args = [col_a if k.startswith("A") else col_b for k in fn.inputs]
        theirs, t_call = timed(lambda: fn(*args))
        ok = agree(ours, peer_value(theirs))
        rows.append((name, t_ours, t_fn, t_compile, t_call, ok, ours))
    print(f"\nLarge ranges: {CELLS:,} rows in A and B (context conversion alone: {base:.3f} s)")
    print(f"{'formula':10} {'tavro call':>11} {'tavro fn':>9} {'formulas compile':>17} "
          f"{'formulas call':>14} {'call ratio':>11}  agree  result")
    for name, t_ours, t_fn, t_compile, t_call, ok, ours in rows:
        ratio = t_call / t_fn if t_fn > 0 else float("inf")
        print(f"{name:10} {t_ours:10.3f}s {t_fn:8.3f}s {t_compile:16.3f}s {t_call:13.3f}s "
              f"{ratio:10.1f}x  {'yes' if ok else 'NO':5}  {ours}")


def many_formulas():
    import formulas

    ctx = {}
    for r in range(1, TABLE_ROWS + 1):
        ctx[f"A{r}"] = float(r * 37 % 101)
        ctx[f"B{r}"] = f"k{r % 7}"
    col_a = np.array([ctx[f"A{r}"] for r in range(1, TABLE_ROWS + 1)], dtype=float).reshape(-1, 1)
    col_b = np.array([ctx[f"B{r}"] for r in range(1, TABLE_ROWS + 1)], dtype=object).reshape(-1, 1)
    a, b = f"A1:A{TABLE_ROWS}", f"B1:B{TABLE_ROWS}"
    texts = []
    for i in range(FORMULAS):
        if i % 2:
            texts.append(f'=SUMIFS({a},{a},">{i % 100}",{b},"k{i % 7}")')
        else:
            texts.append(f'=COUNTIFS({a},"<={i % 100}",{b},"k{i % 7}")')
    ours, t_ours = timed(lambda: [tavro.evaluate(f, ctx) for f in texts])

    def peer():
        out = []
        for f in texts[:PEER_FORMULAS]:
            fn = formulas.Parser().ast(f)[1].compile()
            out.append(peer_value(fn(*[col_a if k.startswith("A") else col_b for k in fn.inputs])))
        return out

    theirs, t_peer = timed(peer)
    ok = all(agree(x, y) for x, y in zip(ours, theirs))
    rate_ours, rate_peer = FORMULAS / t_ours, PEER_FORMULAS / t_peer
    print(f"\nCriteria formulas over a {TABLE_ROWS}-row table (COUNTIFS and SUMIFS alternately)")
    print(f"{'engine':10} {'formulas':>9} {'seconds':>9} {'formulas/s':>11}")
    print(f"{'tavro':10} {FORMULAS:9,} {t_ours:9.3f} {rate_ours:11,.0f}")
    print(f"{'formulas':10} {PEER_FORMULAS:9,} {t_peer:9.3f} {rate_peer:11,.0f}")
    print(f"rate ratio (tavro / formulas): {rate_ours / rate_peer:.1f}x; results agree: "
          f"{'yes' if ok else 'NO'}")


if __name__ == "__main__":
    gc.disable()
    large_ranges()
    many_formulas()
