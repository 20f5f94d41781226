"""Formula evaluation benchmark, run by hand (never in CI): python bench/formula_bench.py

A formula-heavy grid: ROWS rows of two input cells (A and B) and four formulas per row, one of
each kind below, 100,000 formulas in all by default. Every engine parses and evaluates every
formula it is given, with the input cells it reads:

  - tavro     tavro.evaluate(formula, {"A7": a, "B7": b, ...}) once per formula
  - formulas  formulas.Parser().ast(formula)[1].compile(), then the compiled function called
              with the inputs it names, once per formula
  - pycel     an openpyxl-written workbook of the same rows, ExcelCompiler(filename=...), then
              evaluate() of every formula cell (pycel compiles a cell's formula on first use)

The peers are much slower, so by default they run on the first PEER_ROWS rows of the same grid
and their rate (formulas per second) is compared with tavro's rate over the whole grid. A kind
an engine cannot evaluate (a peer, or tavro before LET is registered) is shown as n/a and left
out of its totals and of the comparison. Results are checked to agree
between the engines on the rows all of them ran. Everything is measured in one run; the ratios
are rates divided by rates.

Environment: BENCH_ROWS (default 25000), BENCH_PEER_ROWS (default 500).
"""
import math
import os
import pathlib
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

ROWS = int(os.environ.get("BENCH_ROWS", "25000"))
PEER_ROWS = min(ROWS, int(os.environ.get("BENCH_PEER_ROWS", "500")))

# One formula of each kind per row; {r} is the row's 1-based number, {n} the next row's.
KINDS = {
    "arithmetic": "=A{r}*2+B{r}/4-(A{r}-B{r})^2",
    "comparison": "=(A{r}>B{r})=(A{r}*2<=B{r}+10)",
    "references": "=A{r}+B{r}+A{n}*B{n}-$A$1",
    "let": "=LET(x,A{r}*2,y,B{r}+1,x*y-x/y)",
}
COLS = {"arithmetic": "C", "comparison": "D", "references": "E", "let": "F"}


def inputs(r):
    return 1.0 + (r * 37 % 101) / 4, 2.0 + (r * 53 % 97) / 8


def grid(rows):
    """(kind, row, formula, context) for every formula of the first `rows` rows."""
    out = []
    for r in range(1, rows + 1):
        a, b = inputs(r)
        an, bn = inputs(r + 1)
        a1, _ = inputs(1)
        ctx = {f"A{r}": a, f"B{r}": b, f"A{r + 1}": an, f"B{r + 1}": bn, "A1": a1}
        for kind, text in KINDS.items():
            out.append((kind, r, text.format(r=r, n=r + 1), ctx))
    return out


def timed(fn):
    t0 = time.perf_counter()
    result = fn()
    return time.perf_counter() - t0, result


def run_tavro(work):
    import tavro
    evaluate = tavro.evaluate
    out = [evaluate(f, c) for _, _, f, c in work]
    if "#NAME?" in out[:1]:  # LET is not registered in this build
        raise LookupError(f"{work[0][2]} gives #NAME?")
    return out


def run_formulas(work):
    import formulas
    parser = formulas.Parser()
    out = []
    for _, _, f, c in work:
        func = parser.ast(f)[1].compile()
        v = func(*[c[k] for k in func.inputs])
        out.append(v.item() if hasattr(v, "item") else v)
    return out


def write_workbook(path, rows):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for r in range(1, rows + 2):
        a, b = inputs(r)
        ws[f"A{r}"], ws[f"B{r}"] = a, b
        if r <= rows:
            for kind, text in KINDS.items():
                ws[f"{COLS[kind]}{r}"] = text.format(r=r, n=r + 1)
    wb.save(path)


def run_pycel(path, work):
    from pycel import ExcelCompiler
    xl = ExcelCompiler(filename=str(path))
    return [xl.evaluate(f"Sheet1!{COLS[kind]}{r}") for kind, r, _, _ in work]


def per_kind(engine, work, runner):
    """Seconds and results per kind; a kind the engine fails on is None."""
    times, results = {}, {}
    for kind in KINDS:
        part = [w for w in work if w[0] == kind]
        try:
            t, res = timed(lambda: runner(part))
        except Exception as e:  # a peer that cannot evaluate this kind at all
            print(f"  {engine}: {kind} not evaluated ({type(e).__name__}: {str(e)[:80]})")
            times[kind] = results[kind] = None
            continue
        times[kind], results[kind] = t, res
    return times, results


def same(x, y):
    if isinstance(x, bool) or isinstance(y, bool):
        return bool(x) == bool(y) and isinstance(x, bool) == isinstance(y, bool)
    try:
        return math.isclose(float(x), float(y), rel_tol=1e-12)
    except (TypeError, ValueError):
        return str(x) == str(y)


def main():
    work = grid(ROWS)
    peer_work = work[: PEER_ROWS * len(KINDS)]
    print(f"{len(work):,} formulas for tavro, {len(peer_work):,} (the first {PEER_ROWS:,} rows) "
          f"for the peers")

    engines = {}
    engines["tavro"] = (len(work),) + per_kind("tavro", work, run_tavro)
    engines["formulas"] = (len(peer_work),) + per_kind("formulas", peer_work, run_formulas)
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "grid.xlsx"
        write_workbook(path, PEER_ROWS)
        engines["pycel"] = (len(peer_work),) + per_kind("pycel", peer_work,
                                                        lambda part: run_pycel(path, part))

    # The engines must agree where they all ran.
    n_peer = PEER_ROWS
    for kind in KINDS:
        ours = engines["tavro"][2][kind]
        if ours is None:
            continue
        ours = ours[:n_peer]
        for name in ("formulas", "pycel"):
            theirs = engines[name][2][kind]
            if theirs is None:
                continue
            bad = [(i, a, b) for i, (a, b) in enumerate(zip(ours, theirs)) if not same(a, b)]
            if bad:
                i, a, b = bad[0]
                print(f"  disagreement on {kind} row {i + 1}: tavro {a!r}, {name} {b!r} "
                      f"({len(bad)} of {len(ours)})")

    per_kind_n = {name: n // len(KINDS) for name, (n, _, _) in engines.items()}
    rate = {name: {k: (per_kind_n[name] / t if t else None) for k, t in times.items()}
            for name, (_, times, _) in engines.items()}

    print()
    print(f"{'kind':<12}" + "".join(f"{name:>16}" for name in engines)
          + f"{'vs formulas':>14}{'vs pycel':>11}")
    print(f"{'':<12}" + "".join(f"{'formulas/s':>16}" for _ in engines))
    # "common": the kinds every engine evaluated.
    common = [k for k in KINDS if all(times[k] is not None for _, times, _ in engines.values())]
    for kind in list(KINDS) + ["common"]:
        cells, ratios = [], []
        for name, (n, times, _) in engines.items():
            if kind == "common":
                ok = common
                r = per_kind_n[name] * len(ok) / sum(times[k] for k in ok) if ok else None
            else:
                r = rate[name][kind]
            cells.append(r)
        ours = cells[0]
        for peer in cells[1:]:
            ratios.append(f"{ours / peer:.0f}x" if ours and peer else "n/a")
        print(f"{kind:<12}" + "".join(f"{c:>16,.0f}" if c else f"{'n/a':>16}" for c in cells)
              + f"{ratios[0]:>14}{ratios[1]:>11}")
    # The target compares tavro with the faster peer over the kinds both evaluate.
    best = None
    for name in ("formulas", "pycel"):
        times = engines[name][1]
        ok = [k for k in KINDS if times[k] is not None and engines["tavro"][1][k] is not None]
        if not ok:
            continue
        peer_rate = per_kind_n[name] * len(ok) / sum(times[k] for k in ok)
        our_rate = per_kind_n["tavro"] * len(ok) / sum(engines["tavro"][1][k] for k in ok)
        ratio = our_rate / peer_rate
        best = ratio if best is None else min(best, ratio)
    if best is not None:
        print(f"\ntavro against the faster peer: {best:.0f}x (target 100x)")


if __name__ == "__main__":
    main()
