"""Whole-column arrays in recalculation, run by hand (never in CI):
python bench/whole_column_arrays_bench.py

A sheet of ROWS stored rows (A numbers, every tenth 0; B numbers; C texts, every seventh "x")
and FORMULAS formulas in column D, all of one kind, each building an array from whole columns:

  - sumproduct   =SUMPRODUCT(--(A:A=0))        (1,048,576 comparisons per formula as written)
  - sum_product  =SUM((C:C="x")*(B:B))         (an array formula, as Excel stores it)

  - tavro (file)  the package's formulas recalculated (the test-hook module's recalc_package)
  - LibreOffice   soffice --headless --convert-to xlsx with "recalculate on load: always" in a
                  private profile; one run of the soffice process, start-up included (the
                  profile is made by a warm-up run first)

Both answers are checked against numpy over the stored rows (the blank rows past them count as
0 for the comparison with 0, and as neither "x" nor a number for the other).

Environment: BENCH_WCA_ROWS (default 1000), BENCH_WCA_FORMULAS (default 1000).
"""
import os
import pathlib
import sys
import tempfile
import time

import numpy as np
import openpyxl
from openpyxl.worksheet.formula import ArrayFormula

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "fixtures" / "recalc"))

ROWS = int(os.environ.get("BENCH_WCA_ROWS", "1000"))
FORMULAS = int(os.environ.get("BENCH_WCA_FORMULAS", "1000"))

a = np.array([0.0 if r % 10 == 0 else float(r % 37) for r in range(1, ROWS + 1)])
b = np.array([float(r % 13) / 4 for r in range(1, ROWS + 1)])
c = ["x" if r % 7 == 0 else f"t{r % 5}" for r in range(1, ROWS + 1)]
CASES = {
    "sumproduct": ("=SUMPRODUCT(--(A:A=0))", False, float((a == 0).sum() + (1048576 - ROWS))),
    "sum_product": ("=SUM((C:C=\"x\")*(B:B))", True, float(sum(bv for bv, cv in zip(b, c) if cv == "x"))),
}


def write_book(path, formula, array):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, ROWS + 1):
        ws.cell(r, 1, float(a[r - 1]))
        ws.cell(r, 2, float(b[r - 1]))
        ws.cell(r, 3, c[r - 1])
    for r in range(1, FORMULAS + 1):
        ws.cell(r, 4).value = ArrayFormula(f"D{r}", formula) if array else formula
    wb.save(path)


def run_tavro(path):
    import _tavro_testhooks as hooks
    data = pathlib.Path(path).read_bytes()
    t = time.perf_counter()
    cells = hooks.recalc_package(data)["sheets"][0][1]
    elapsed = time.perf_counter() - t
    return elapsed, {cells.get((r - 1, 3)) for r in range(1, FORMULAS + 1)}


def run_libreoffice(path, profile, tmp):
    from make_recalc_oracle import convert
    t = time.perf_counter()
    out = convert(path, profile, tmp / "lo-out")
    elapsed = time.perf_counter() - t
    ws = openpyxl.load_workbook(out, data_only=True, read_only=True)["Data"]
    values = {row[3] for row in ws.iter_rows(min_row=1, max_row=FORMULAS, values_only=True)}
    return elapsed, values


def main():
    from make_recalc_oracle import convert, make_profile
    print(f"{ROWS:,} stored rows, {FORMULAS:,} formulas per case")
    print(f"{'case':<13}{'tavro (s)':>11}{'LibreOffice (s)':>17}{'ratio':>9}  answers")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        profile = make_profile(tmp / "lo-profile")
        warm = tmp / "warm.xlsx"
        write_book(warm, "=1", False)
        convert(warm, profile, tmp / "warm-out")  # the first start fills the profile
        for name, (formula, array, want) in CASES.items():
            path = tmp / f"{name}.xlsx"
            write_book(path, formula, array)
            t_ours, ours = run_tavro(path)
            t_lo, theirs = run_libreoffice(path, profile, tmp)
            ok = ours == {want} and {float(v) for v in theirs} == {want}
            print(f"{name:<13}{t_ours:>11.3f}{t_lo:>17.3f}{t_lo / t_ours:>8.1f}x  "
                  f"{'ok' if ok else f'MISMATCH ours={ours} LibreOffice={theirs} numpy={want}'}")


if __name__ == "__main__":
    main()
