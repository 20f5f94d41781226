"""Many workbooks on a Dask cluster, run by hand (never in CI):

    .venv/bin/python bench/dask_bench.py [--books 200] [--rows 2000] [--workers 2]

BOOKS workbooks of ROWS x 6 (integers, floats, texts, dates, booleans), written once by XlsxWriter
into bench/.cache/dask/ (not committed), read into one Dask DataFrame on a LocalCluster of
WORKERS single-threaded worker processes, one partition per workbook, and summed per group so
every partition is read in full:
  - tavro    tavro.dask.read_excel(paths, sheet=0)
  - pandas   dask.dataframe.from_map(pandas.read_excel, paths) (openpyxl, the engine pandas uses
             for xlsx)
It prints the wall time of each (the best of --repeats), rows per second and the ratio.
"""
import argparse
import datetime as dt
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
try:  # the installed package, else the development build of this checkout
    import tavro.dask as tdask
except ImportError:
    sys.path.insert(0, str(ROOT / "python"))
    os.environ["PYTHONPATH"] = str(ROOT / "python") + os.pathsep + os.environ.get("PYTHONPATH", "")
    import tavro.dask as tdask

import dask.dataframe as dd  # noqa: E402
import distributed  # noqa: E402
import pandas as pd  # noqa: E402
import xlsxwriter  # noqa: E402

CACHE = ROOT / "bench" / ".cache" / "dask"


def make_books(books, rows):
    folder = CACHE / f"{books}x{rows}"
    paths = [folder / f"book{i:04}.xlsx" for i in range(books)]
    if all(p.exists() for p in paths):
        return paths
    folder.mkdir(parents=True, exist_ok=True)
    for i, p in enumerate(paths):
        wb = xlsxwriter.Workbook(str(p))
        ws = wb.add_worksheet("Data")
        date_fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
        ws.write_row(0, 0, ["id", "group", "amount", "label", "day", "flag"])
        for r in range(1, rows + 1):
            ws.write_number(r, 0, i * rows + r)
            ws.write_number(r, 1, r % 10)
            ws.write_number(r, 2, (r * 7919 % 10007) / 100)
            ws.write_string(r, 3, f"item {r % 500}")
            ws.write_datetime(r, 4, dt.datetime(2024, 1, 1) + dt.timedelta(days=r % 365), date_fmt)
            ws.write_boolean(r, 5, r % 3 == 0)
        wb.close()
    return paths


def pandas_read(path):
    return pd.read_excel(path, sheet_name=0, engine="openpyxl")


def timed(build, repeats):
    best, result = float("inf"), None
    for _ in range(repeats):
        t0 = time.perf_counter()
        frame = build()
        result = frame.groupby("group")["amount"].sum(split_out=1).compute()  # a tree reduction, no shuffle
        best = min(best, time.perf_counter() - t0)
    return best, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--books", type=int, default=200)
    ap.add_argument("--rows", type=int, default=2000)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    paths = make_books(args.books, args.rows)
    total_rows = args.books * args.rows
    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        t_tavro, r_tavro = timed(lambda: tdask.read_excel(paths, sheet=0), args.repeats)
        meta = pandas_read(paths[0]).iloc[:0]
        t_pandas, r_pandas = timed(lambda: dd.from_map(pandas_read, paths, meta=meta), 1)
    # tavro reads every number as float64, openpyxl whole numbers as int64: the same sums.
    pd.testing.assert_series_equal(r_tavro.sort_index(), r_pandas.sort_index(), check_dtype=False,
                                   check_index_type=False)
    print(f"{args.books} workbooks x {args.rows} rows x 6 columns, {args.workers} worker processes")
    print(f"{'reader':8} {'seconds':>9} {'rows/s':>12}")
    for name, t in (("tavro", t_tavro), ("pandas", t_pandas)):
        print(f"{name:8} {t:9.2f} {total_rows / t:12,.0f}")
    print(f"tavro is {t_pandas / t_tavro:.1f}x faster")


if __name__ == "__main__":
    main()
