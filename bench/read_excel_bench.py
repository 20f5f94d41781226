"""read_excel benchmark, run by hand (never in CI):

    .venv/bin/python bench/read_excel_bench.py [--rows 200000] [--pandas-rows 40000] [--repeats 3]

One sheet of ROWS x 10 (integers, floats, low- and high-cardinality texts, dates, date-times,
booleans) in each format read_excel opens, generated once into bench/.cache/ (not committed):
  - xlsx by XlsxWriter;
  - xls and ods converted from it by LibreOffice (`soffice --headless --convert-to`); xls holds
    at most 65,536 rows, so its sheet has 65,535 data rows and its times are for that many;
  - xlsb by bench/xlsb_writer.py (LibreOffice reads xlsb but has no filter to write it).
It prints, side by side from one run, the median wall time of
  - tavro     read_excel(path).load_sheet(0).to_arrow()
  - pandas    pandas.read_excel with the engine of that format (openpyxl, xlrd, pyxlsb, odf)
  - turbo     read_excel_turbo(path).load_sheet(0).to_arrow() (xlsx only)
the cost per cell, and the ratios against the targets: per cell, xls and xlsb within 3x and ods
within 4x of the xlsx path on the same data, the xlsx path within 2x of the fast reader, and tavro at
least 20x faster than pandas on every format. pandas needs minutes for 200,000 rows, so it reads a
workbook of the same format holding only the first --pandas-rows rows, made the same way, and its
time is scaled linearly to the full row count; the table says so. (Stopping pandas early with nrows
would not do: xlrd and odfpy load the whole workbook before pandas sees a row.)
"""
import argparse
import datetime as dt
import pathlib
import shutil
import statistics
import subprocess
import sys
import time
import warnings

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "bench"))
CACHE = ROOT / "bench" / ".cache"
XLS_MAX_ROWS = 65_535
COLS = 10
ENGINES = {"xlsx": "openpyxl", "xls": "xlrd", "xlsb": "pyxlsb", "ods": "odf"}


def row_values(r):
    day = dt.datetime(2020, 1, 1) + dt.timedelta(days=r % 3650)
    return [
        r,                                   # int
        (r * 7919) % 100_003 - 50_000,       # int, negative too
        r * 0.25,                            # float
        r / 7,                               # float, full precision
        f"cat{r % 20}",                      # low-cardinality text
        f"id-{r}",                           # high-cardinality text
        day,                                 # date
        day + dt.timedelta(seconds=r % 86_400),  # date-time
        r % 3 == 0,                          # bool
        r * 1.5 if r % 2 else r,             # float and int mixed
    ]


HEADER = ["int", "int2", "float", "float2", "cat", "id", "date", "datetime", "bool", "mixed"]


def write_xlsx(path, rows):
    import xlsxwriter

    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    dt_fmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    ws.write_row(0, 0, HEADER)
    for r in range(1, rows + 1):
        v = row_values(r)
        for c, x in enumerate(v):
            if c == 6:
                ws.write_datetime(r, c, x, date_fmt)
            elif c == 7:
                ws.write_datetime(r, c, x, dt_fmt)
            elif isinstance(x, bool):
                ws.write_boolean(r, c, x)
            elif isinstance(x, str):
                ws.write_string(r, c, x)
            else:
                ws.write_number(r, c, x)
    wb.close()


def convert(src, fmt, out_dir):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        raise SystemExit("LibreOffice (soffice) is needed to make the xls and ods files")
    subprocess.run([soffice, "--headless", "--convert-to", fmt, "--outdir", str(out_dir), str(src)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800)
    return out_dir / (src.stem + "." + fmt)


def make_files(rows):
    CACHE.mkdir(parents=True, exist_ok=True)
    files = {}
    xlsx = CACHE / f"data_{rows}.xlsx"
    if not xlsx.exists():
        print(f"writing {xlsx.name} ...", flush=True)
        write_xlsx(xlsx, rows)
    files["xlsx"] = (xlsx, rows)

    xls_rows = min(rows, XLS_MAX_ROWS)
    xls = CACHE / f"data_{xls_rows}.xls"
    if not xls.exists():
        src = CACHE / f"data_{xls_rows}.xlsx"
        if not src.exists():
            write_xlsx(src, xls_rows)
        print(f"converting {src.name} to xls ...", flush=True)
        convert(src, "xls", CACHE)
    files["xls"] = (xls, xls_rows)

    ods = CACHE / f"data_{rows}.ods"
    if not ods.exists():
        print(f"converting {xlsx.name} to ods ...", flush=True)
        convert(xlsx, "ods", CACHE)
    files["ods"] = (ods, rows)

    xlsb = CACHE / f"data_{rows}.xlsb"
    if not xlsb.exists():
        import xlsb_writer

        print(f"writing {xlsb.name} ...", flush=True)
        xlsb_writer.write(xlsb, "Data", [HEADER] + [row_values(r) for r in range(1, rows + 1)])
    files["xlsb"] = (xlsb, rows)
    return files


def median_time(fn, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=200_000)
    ap.add_argument("--pandas-rows", type=int, default=40_000,
                    help="rows pandas reads; its time is scaled to the full row count")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--formats", default="xlsx,xls,xlsb,ods")
    args = ap.parse_args()

    import pandas as pd
    import pyarrow  # noqa: F401  (the batch hand-over needs it)

    import tavro._tavro as m

    files = make_files(args.rows)
    p_files = make_files(min(args.pandas_rows, args.rows))
    import os

    print(f"\n{os.cpu_count()} cores; per-cell targets: xls, xlsb <= 3x xlsx; ods <= 4x xlsx; xlsx <= 2x turbo")
    print(f"{'format':<6} {'rows':>8} {'tavro s':>9} {'ns/cell':>8} {'vs xlsx':>8} {'target':>7} {'pandas s':>10} "
          f"{'pandas/tavro':>13} {'>=20x':>6} {'turbo s':>8} {'tavro/turbo':>12}")
    xlsx_per_cell = None
    for fmt in args.formats.split(","):
        path, rows = files[fmt]

        def ours():
            b = m.read_excel(str(path)).load_sheet(0).to_arrow()
            assert b.num_rows == rows and b.num_columns == COLS

        ours()  # warm the page cache and the module's tables
        t_ours = median_time(ours, args.repeats)
        per_cell = t_ours / (rows * COLS) * 1e9

        p_path, p_rows = p_files[fmt]

        def theirs():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                df = pd.read_excel(p_path, engine=ENGINES[fmt])
            assert len(df) == p_rows

        t_pandas = median_time(theirs, 1) * rows / p_rows
        scaled = "*" if p_rows < rows else " "

        turbo = ""
        vs_xlsx = ""
        if fmt == "xlsx":
            xlsx_per_cell = per_cell

            def fast():
                m.read_excel_turbo(str(path)).load_sheet(0).to_arrow()

            fast()
            t_turbo = median_time(fast, args.repeats)
            turbo = f"{t_turbo:8.3f} {t_ours / t_turbo:11.2f}x {'ok' if t_ours <= 2 * t_turbo else 'MISS'}"
        elif xlsx_per_cell is not None:
            limit = 4 if fmt == "ods" else 3
            ratio_x = per_cell / xlsx_per_cell
            vs_xlsx = f"{ratio_x:7.2f}x {'ok' if ratio_x <= limit else 'MISS':>7}"
        ratio = t_pandas / t_ours
        print(f"{fmt:<6} {rows:>8} {t_ours:9.3f} {per_cell:8.1f} {vs_xlsx or ' ' * 16:>16} {t_pandas:9.2f}{scaled} "
              f"{ratio:12.1f}x {'ok' if ratio >= 20 else 'MISS':>6} {turbo}", flush=True)
    if args.pandas_rows < args.rows:
        print(f"\n* pandas read a workbook of the first {args.pandas_rows} rows (xls: at most {XLS_MAX_ROWS}); "
              "its time is scaled linearly to the row count.")


if __name__ == "__main__":
    main()
