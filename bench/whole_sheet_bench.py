"""Whole-sheet reference benchmark, run by hand (never in CI): python bench/whole_sheet_bench.py

A sheet holding N rows in A:B (numbers in A, numbers in B; N = 100,000 by default) and one value
in the sheet's last cell, XFD1048576, so that the used rectangle is the whole sheet. Each case is
timed three ways in one run: the formula over whole-sheet or whole-column references (A:XFD,
1:1048576, A:A), the same formula over the bounded range a careful user writes (A1:B{N}), and
what a Python user would pick instead (numpy over the same columns). The whole-sheet forms must
cost what the sheet holds, about as much as the bounded ones, and give the same answers.

tavro.evaluate converts the context dict on every call, so each row also shows a baseline call
(=1 over the same context) and the formulas' times minus it.

Environment: BENCH_WHOLE_ROWS (default 100000), BENCH_WHOLE_REPEAT (default 3).
"""
import os
import pathlib
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import tavro  # noqa: E402

N = int(os.environ.get("BENCH_WHOLE_ROWS", "100000"))
REPEAT = int(os.environ.get("BENCH_WHOLE_REPEAT", "3"))

a = np.arange(1, N + 1, dtype=float)
b = (a * 7) % 1000
CORNER = 5.0
key = float(N // 2)

# (name, whole-sheet formula, bounded formula, numpy answer)
CASES = [
    ("SUM", "=SUM(A:XFD)", f"=SUM(A1:B{N},XFD1048576)", lambda: a.sum() + b.sum() + CORNER),
    ("COUNTA", "=COUNTA(1:1048576)", f"=COUNTA(A1:B{N},XFD1048576)", lambda: 2 * N + 1),
    ("MAX", "=MAX(A:XFD)", f"=MAX(A1:B{N},XFD1048576)", lambda: max(a.max(), b.max(), CORNER)),
    ("SUMIF", '=SUMIF(A:A,">"&' + str(key) + ",B:B)", f'=SUMIF(A1:A{N},">"&{key},B1:B{N})',
     lambda: b[a > key].sum()),
    ("VLOOKUP exact", f"=VLOOKUP({key},A:XFD,2,0)", f"=VLOOKUP({key},A1:B{N},2,0)",
     lambda: b[int(key) - 1]),
    ("MATCH exact", f"=MATCH({key},A:A,0)", f"=MATCH({key},A1:A{N},0)", lambda: float(int(key))),
    ("LARGE", "=LARGE(A:XFD,3)", f"=LARGE(A1:B{N},3)", lambda: float(np.sort(np.concatenate([a, b]))[-3])),
]


def best(fn):
    times = []
    for _ in range(REPEAT):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return min(times), out


def main():
    context = {f"A{i + 1}": float(a[i]) for i in range(N)}
    context.update({f"B{i + 1}": float(b[i]) for i in range(N)})
    context["XFD1048576"] = CORNER
    base, _ = best(lambda: tavro.evaluate("=1", context))
    print(f"{N:,} rows in A:B and XFD1048576; evaluate's context conversion (=1): {base * 1000:.1f} ms")
    print(f"{'case':<15}{'whole (ms)':>12}{'bounded (ms)':>14}{'numpy (ms)':>12}  answers")
    for name, whole, bounded, numpy_answer in CASES:
        tw, vw = best(lambda: tavro.evaluate(whole, context))
        tb, vb = best(lambda: tavro.evaluate(bounded, context))
        tn, vn = best(numpy_answer)
        ok = vw == vb and abs(float(vw) - float(vn)) <= 1e-9 * max(1.0, abs(float(vn)))
        print(f"{name:<15}{(tw - base) * 1000:>12.2f}{(tb - base) * 1000:>14.2f}{tn * 1000:>12.3f}  "
              f"{vw} {'ok' if ok else f'MISMATCH bounded={vb} numpy={vn}'}")


if __name__ == "__main__":
    main()
