"""Round trip of a large typed table, run by hand: `python bench/write_roundtrip_bench.py`.

1,000,000 rows x 5 typed columns (integer, float, text, bool, date) are written with
write_excel_turbo_bytes, given once as `rows` and once as `columns`, saved to a temporary file and
read back with read_excel_turbo; every value is compared with what was given. Prints the time of
each step from one run.

Environment: BENCH_ROWS (default 1000000).
"""
import datetime
import os
import pathlib
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import tavro._tavro as m  # noqa: E402

ROWS = int(os.environ.get("BENCH_ROWS", "1000000"))
BASE = datetime.date(2000, 1, 1)
BASE_SERIAL = 36526.0  # 2000-01-01 in the 1900 date system


def round_trip(road):
    header = ["id", "price", "label", "flag", "when"]
    t0 = time.perf_counter()
    rows = [header] + [[i, i * 0.25, f"item {i % 1000}", i % 2 == 0, BASE + datetime.timedelta(days=i % 3650)]
                       for i in range(ROWS)]
    sheet_dict = {"name": "Data", "rows": rows}
    if road == "columns":
        sheet_dict = {"name": "Data", "columns": [list(c) for c in zip(*rows)]}
    del rows
    t1 = time.perf_counter()
    data = m.write_excel_turbo_bytes([sheet_dict])
    t2 = time.perf_counter()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "roundtrip.xlsx")
        with open(path, "wb") as f:
            f.write(data)
        t3 = time.perf_counter()
        sheet = m.read_excel_turbo(path).load_sheet(0)
        batch = sheet.to_arrow()
        t4 = time.perf_counter()
    cols = [c.to_pylist() for c in batch.columns]
    assert batch.num_rows == ROWS, batch.num_rows
    for i in range(ROWS):
        got = [c[i] for c in cols]
        want = [float(i), i * 0.25, f"item {i % 1000}", 1.0 if i % 2 == 0 else 0.0, BASE_SERIAL + i % 3650]
        for g, w in zip(got, want):
            if isinstance(w, float):
                g = float(g) if not isinstance(g, (datetime.date, datetime.datetime)) else g
                if isinstance(g, (datetime.date, datetime.datetime)):
                    ok = g == datetime.datetime.combine(BASE, datetime.time()) + datetime.timedelta(days=i % 3650)
                else:
                    ok = g == w
            else:
                ok = g == w
            assert ok, (i, got, want)
    t5 = time.perf_counter()
    print(f"{road:<8} rows={ROWS} build lists {t1 - t0:.2f}s  write_excel_turbo_bytes {t2 - t1:.2f}s "
          f"({len(data) / 1e6:.1f} MB)  save {t3 - t2:.2f}s  read_excel_turbo {t4 - t3:.2f}s  "
          f"compare {t5 - t4:.2f}s  values equal")


if __name__ == "__main__":
    for road in ("rows", "columns"):
        round_trip(road)
