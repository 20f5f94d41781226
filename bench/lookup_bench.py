"""Lookup benchmark, run by hand (never in CI): python bench/lookup_bench.py

One key column A1:A{N} (N = 1,000,000 by default) of ascending numbers and a return column
B1:B{N}; each case searches it for a few lookup values spread over the column (the last one
missing), exact and binary, with tavro and with the `formulas` package, side by side in one
run. Results are checked to agree between the two engines.

tavro: tavro.evaluate(formula, context) per lookup. evaluate converts the whole context dict and
reads the ranges into arrays on every call, so each lookup is paired with a baseline formula that
reads the same ranges and searches nothing (INDEX of the first cell), timed right before it; the
table shows tavro's whole call and the search alone (call minus baseline). formulas: the formula
compiled once, then called per lookup with the columns as numpy arrays (compile time apart).

Environment: BENCH_LOOKUP_ROWS (default 1000000), BENCH_LOOKUP_REPEAT (default 5).
"""
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

N = int(os.environ.get("BENCH_LOOKUP_ROWS", "1000000"))
REPEAT = int(os.environ.get("BENCH_LOOKUP_REPEAT", "5"))

# (name, formula with {n} for the row count and {x} for the lookup value)
CASES = [
    ("MATCH exact", "=MATCH({x},A1:A{n},0)"),
    ("MATCH approximate", "=MATCH({x}+0.5,A1:A{n},1)"),
    ("XMATCH exact", "=XMATCH({x},A1:A{n})"),
    ("XMATCH binary", "=XMATCH({x},A1:A{n},0,2)"),
    ("XLOOKUP exact", "=XLOOKUP({x},A1:A{n},B1:B{n})"),
    ("XLOOKUP binary", "=XLOOKUP({x},A1:A{n},B1:B{n},\"none\",0,2)"),
    ("VLOOKUP exact", "=VLOOKUP({x},A1:B{n},2,FALSE)"),
]
# The same ranges read without a search.
BASELINES = {
    "A": "=INDEX(A1:A{n},1)",
    "AB": "=INDEX(A1:A{n},1)+INDEX(B1:B{n},1)",
    "A:B": "=INDEX(A1:B{n},1,1)",
}


def baseline_of(text):
    if "A1:B" in text:
        return BASELINES["A:B"]
    return BASELINES["AB"] if "B1:B" in text else BASELINES["A"]


def lookup_values():
    step = max(1, N // REPEAT)
    vals = [float(min(N, 1 + i * step + step // 2)) for i in range(REPEAT - 1)]
    return vals + [float(N + 10)]  # not found


def normal(v):
    """Both engines' answers in one form: float, str, or an error text."""
    if hasattr(v, "ravel"):
        v = v.ravel()[0]
    if isinstance(v, (int, float)) or type(v).__name__.startswith(("float", "int")):
        return float(v)
    s = str(v)
    return s


def run_tavro(ctx):
    import tavro
    out = {}
    for name, text in CASES:
        base_text = baseline_of(text).format(n=N)
        results, whole, base = [], 0.0, 0.0
        for x in lookup_values():
            t0 = time.perf_counter()
            tavro.evaluate(base_text, ctx)
            t1 = time.perf_counter()
            results.append(normal(tavro.evaluate(text.format(n=N, x=x), ctx)))
            t2 = time.perf_counter()
            base += t1 - t0
            whole += t2 - t1
        k = len(lookup_values())
        out[name] = (whole / k, (whole - base) / k, results)
    return out


def run_formulas():
    import formulas
    import numpy as np
    keys = np.arange(1, N + 1, dtype=float).reshape(-1, 1)
    vals = keys * 2
    out = {}
    for name, text in CASES:
        results = []
        try:
            t0 = time.perf_counter()
            src = text.format(n=N, x="C1").replace("C1+0.5", "C1")
            fn = formulas.Parser().ast(src)[1].compile()
            compile_s = time.perf_counter() - t0
            t0 = time.perf_counter()
            for x in lookup_values():
                x = x + 0.5 if "+0.5" in text else x
                feed = {f"A1:A{N}": keys, f"B1:B{N}": vals, "C1": x, f"A1:B{N}": np.hstack([keys, vals])}
                results.append(normal(fn(*[feed[i] for i in fn.inputs])))
            per = (time.perf_counter() - t0) / len(lookup_values())
            out[name] = (per, compile_s, results)
        except Exception as exc:  # a function the package does not have
            out[name] = (None, None, f"n/a ({type(exc).__name__})")
    return out


def main():
    ctx = {}
    for r in range(1, N + 1):
        ctx[f"A{r}"] = float(r)
        ctx[f"B{r}"] = float(2 * r)
    ours = run_tavro(ctx)
    theirs = run_formulas()
    print(f"{N:,} rows, {len(lookup_values())} lookups per case (ms per lookup)")
    print(f"{'case':20} {'tavro call':>11} {'tavro search':>13} {'formulas':>10} {'compile':>9}  agree")
    for name, _ in CASES:
        per, net, results = ours[name]
        fper, fcompile, fresults = theirs[name]
        if fper is None:
            print(f"{name:20} {per * 1e3:11.1f} {net * 1e3:13.1f} {'n/a':>10} {'':>9}  {fresults}")
            continue
        agree = results == fresults
        print(f"{name:20} {per * 1e3:11.1f} {net * 1e3:13.1f} {fper * 1e3:10.1f} "
              f"{fcompile * 1e3:9.1f}  {'yes' if agree else f'NO {results} vs {fresults}'}")


if __name__ == "__main__":
    main()
