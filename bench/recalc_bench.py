"""Workbook recalculation benchmark, run by hand (never in CI): python bench/recalc_bench.py

A formula-heavy workbook written by openpyxl: ROWS rows of two input cells (A, B) and four
formulas per row, 100,000 formulas with the default 25,000 rows:

  - arithmetic  =A{r}*2+B{r}/4-(A{r}-B{r})^2
  - comparison  =(A{r}>B{r})=(C{r}>10)
  - references  =E{r-1}+C{r}        (a running chain down column E, row 1 reads C1 alone)
  - sum_if      =IF(SUM(A{r}:B{r})>20,E{r},-C{r})

Every engine recalculates the whole workbook from the file:

  - tavro     the package's worksheets read into the write model and recalculated in
              dependency order (the test-hook module's recalc_package, until the write API
              that recalculate() calls is built)
  - formulas  formulas.ExcelModel().loads(path).finish(), then calculate()
  - pycel     ExcelCompiler(filename=path), then evaluate() of every formula cell in column
              order (pycel compiles a cell's formula on first use)

The peers are much slower, so by default they run on a workbook of the first PEER_ROWS rows,
and rates (formulas per second) are compared. The last row's values are checked to agree
between the engines. Everything is measured in one run.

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
KINDS = {
    "C": "=A{r}*2+B{r}/4-(A{r}-B{r})^2",
    "D": "=(A{r}>B{r})=(C{r}>10)",
    "E": "=E{p}+C{r}",
    "F": "=IF(SUM(A{r}:B{r})>20,E{r},-C{r})",
}


def write_workbook(path, rows):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, rows + 1):
        ws[f"A{r}"] = 1.0 + (r * 37 % 101) / 4
        ws[f"B{r}"] = 2.0 + (r * 53 % 97) / 8
        for col, text in KINDS.items():
            f = text.format(r=r, p=r - 1)
            ws[f"{col}{r}"] = "=C1" if f.startswith("=E0") else f
    wb.save(path)


def timed(fn):
    t = time.perf_counter()
    out = fn()
    return time.perf_counter() - t, out


def run_tavro(path):
    import _tavro_testhooks as hooks
    data = pathlib.Path(path).read_bytes()
    cells = hooks.recalc_package(data)["sheets"][0][1]
    return lambda col, r: cells.get((r - 1, "ABCDEF".index(col)))


def run_formulas(path):
    import formulas
    model = formulas.ExcelModel().loads(str(path)).finish()
    sol = model.calculate()
    name = pathlib.Path(path).name.upper()

    def get(col, r):
        for k, v in sol.items():
            if k.endswith(f"!{col}{r}") and name in k.upper():
                x = v.value[0, 0]
                return bool(x) if isinstance(x, (bool,)) or type(x).__name__ == "bool_" else float(x)
        return None
    return get


def run_pycel(path, rows):
    from pycel import ExcelCompiler
    xl = ExcelCompiler(filename=str(path))
    for col in KINDS:
        for r in range(1, rows + 1):
            xl.evaluate(f"Data!{col}{r}")
    return lambda col, r: xl.evaluate(f"Data!{col}{r}")


def same(x, y):
    if isinstance(x, bool) or isinstance(y, bool):
        return bool(x) == bool(y)
    return x is not None and y is not None and math.isclose(float(x), float(y), rel_tol=1e-9)


def main():
    tmp = pathlib.Path(tempfile.mkdtemp())
    full, small = tmp / "full.xlsx", tmp / "small.xlsx"
    write_workbook(full, ROWS)
    write_workbook(small, PEER_ROWS)
    n_full, n_small = ROWS * len(KINDS), PEER_ROWS * len(KINDS)
    print(f"{n_full:,} formulas for tavro, {n_small:,} (the first {PEER_ROWS:,} rows) for the peers")

    runs = {"tavro": (n_full,) + timed(lambda: run_tavro(full))}
    tavro_small = run_tavro(small)
    for name, fn in (("formulas", lambda: run_formulas(small)), ("pycel", lambda: run_pycel(small, PEER_ROWS))):
        try:
            runs[name] = (n_small,) + timed(fn)
        except Exception as e:  # a peer that cannot read the workbook is reported, not fatal
            print(f"{name}: failed: {type(e).__name__}: {e}")
    for name, (_, _, get) in runs.items():
        if name == "tavro":
            continue
        for col in KINDS:
            a, b = tavro_small(col, PEER_ROWS), get(col, PEER_ROWS)
            if not same(a, b):
                print(f"disagreement at {col}{PEER_ROWS}: tavro {a!r}, {name} {b!r}")

    rate = {name: n / t for name, (n, t, _) in runs.items()}
    print(f"\n{'engine':<10}{'formulas':>10}{'seconds':>10}{'formulas/s':>14}{'tavro is x faster':>20}")
    for name, (n, t, _) in runs.items():
        ratio = "" if name == "tavro" else f"{rate['tavro'] / rate[name]:,.1f}"
        print(f"{name:<10}{n:>10,}{t:>10.3f}{rate[name]:>14,.0f}{ratio:>20}")


if __name__ == "__main__":
    main()
