"""Feature-inventory benchmark, run by hand (never in CI):

    .venv/bin/python bench/inventory_bench.py

On the 200,000 x 10 workbook of read_bench.py (xlsxwriter, shared strings), prints from one run
the median wall time of each inventory function next to the fast reader's
read_excel_turbo(path).load_sheet(0).to_arrow(), as a share of it (the target is under 5%: the
inventories read entry names and small parts only), and next to what a user would do instead for
the name-only questions: Python's zipfile listing filtered by prefix.
"""
import os
import pathlib
import statistics
import sys
import tempfile
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "bench")]
REPEATS = int(os.environ.get("BENCH_REPEATS", "7"))

import read_bench  # noqa: E402
import tavro._tavro as m  # noqa: E402

FUNCTIONS = ["feature_parts", "rich_data_parts", "control_parts", "slicer_inventory", "power_query_inventory",
             "is_signed_workbook", "signature_info", "external_links", "read_threaded_comments"]


def median_time(fn):
    fn()  # warm the page cache and first-use tables
    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def zipfile_names(path):
    with zipfile.ZipFile(path) as z:
        return [n for n in z.namelist() if n.startswith(("xl/richData/", "xl/ctrlProps/", "xl/activeX/",
                                                          "xl/embeddings/", "xl/slicers/", "_xmlsignatures/"))]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = str(pathlib.Path(tmp) / "shared.xlsx")
        read_bench.make(path, inline=False)
        size = os.path.getsize(path)
        base = median_time(lambda: m.read_excel_turbo(path).load_sheet(0).to_arrow())
        rows = [(f, median_time(lambda f=f: getattr(m, f)(path))) for f in FUNCTIONS]
        rows.append(("zipfile namelist filter (Python)", median_time(lambda: zipfile_names(path))))
    print(f"workbook: {read_bench.ROWS:,} x {read_bench.COLS} ({size / 1e6:.1f} MB), median of {REPEATS}")
    print(f"{'call':<36}{'ms':>10}{'% of to_arrow':>16}")
    print(f"{'load_sheet(0).to_arrow()':<36}{base * 1e3:>10.2f}{100.0:>15.1f}%")
    for name, t in rows:
        print(f"{name:<36}{t * 1e3:>10.2f}{100 * t / base:>15.2f}%")


if __name__ == "__main__":
    main()
