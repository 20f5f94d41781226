"""TEXT with a date format over many numbers, run by hand (never in CI): python bench/numfmt_bench.py

N rows (default 1,000,000): column A a date-time serial, column B =TEXT(A{r},"yyyy-mm-dd hh:mm").
Both engines recalculate the whole workbook:

  - tavro (file)   the package read into the write model and recalculated (the test-hook
                   module's recalc_package; no package written)
  - LibreOffice    soffice --headless --convert-to xlsx with "recalculate on load: always" in a
                   private profile (made by a warm-up run first); one run of the soffice process,
                   start-up, loading and writing included

A third row recalculates the same workbook with =A{r}+0 in column B: what reading, ordering and
storing the cells cost without TEXT. Rates are formulas per second. Every 100,000th text is
checked to agree between the two engines (the date; LibreOffice truncates the minute).
Environment: BENCH_N (default 1000000), BENCH_LO (default 1; 0 skips LibreOffice).
"""
import os
import pathlib
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "fixtures" / "recalc"))

N = int(os.environ.get("BENCH_N", "1000000"))
CODE = "yyyy-mm-dd hh:mm"


def serial(r):
    return 30000 + (r * 7919 % 20000) + (r * 37 % 1440) / 1440


def write_workbook(path, n, formula='=TEXT(A{r},"' + CODE + '")'):
    import xlsxwriter
    wb = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    for r in range(1, n + 1):
        ws.write_number(r - 1, 0, serial(r))
        ws.write_formula(r - 1, 1, formula.format(r=r), None, "")
    wb.close()


def main():
    import _tavro_testhooks as hooks
    from make_recalc_oracle import convert, make_profile
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        path = tmp / "text.xlsx"
        write_workbook(path, N)
        data = path.read_bytes()
        t = time.perf_counter()
        cells = hooks.recalc_package(data)["sheets"][0][1]
        t_tavro = time.perf_counter() - t
        rows = [("tavro (file)", t_tavro)]
        plain = tmp / "plain.xlsx"
        write_workbook(plain, N, "=A{r}+0")
        plain_data = plain.read_bytes()
        t = time.perf_counter()
        hooks.recalc_package(plain_data)
        rows.append(("tavro, =A+0", time.perf_counter() - t))
        checks = list(range(1, N + 1, 100_000))
        ours = {r: cells.get((r - 1, 1)) for r in checks}
        if os.environ.get("BENCH_LO", "1") != "0":
            import openpyxl
            profile = make_profile(tmp / "lo-profile")
            warm = tmp / "warm.xlsx"
            write_workbook(warm, 2)
            convert(warm, profile, tmp / "warm-out")
            t = time.perf_counter()
            out = convert(path, profile, tmp / "lo-out")
            t_lo = time.perf_counter() - t
            rows.append(("LibreOffice", t_lo))
            ws = openpyxl.load_workbook(out, data_only=True, read_only=True)["Data"]
            theirs = {}
            for r, row in enumerate(ws.iter_rows(min_col=2, max_col=2, values_only=True), start=1):
                if r in ours:
                    theirs[r] = row[0]
            for r in checks:
                assert ours[r][:10] == theirs[r][:10], (r, ours[r], theirs[r])  # LibreOffice truncates the minute
    print(f"TEXT(serial, \"{CODE}\") over {N:,} rows")
    print(f"{'engine':<14} {'seconds':>8} {'formulas/s':>12}")
    for name, secs in rows:
        print(f"{name:<14} {secs:8.2f} {N / secs:12,.0f}")


if __name__ == "__main__":
    main()
