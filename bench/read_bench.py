"""Fast-reader benchmark, run by hand (never in CI): `make bench`.

Generates with xlsxwriter a 200,000 x 10 sheet (numbers, low- and high-cardinality shared
strings), the same data with inline strings and a 1,000,000-row sheet of the first kind (the slow
readers skip it), then prints, from one run, the median wall time and peak memory (max RSS of the
process timing the runs) of:
  - tavro           read_excel_turbo(path).load_sheet(0).to_arrow()
  - tavro all       the same with features="all"
  - openpyxl        read-only iter_rows(values_only=True)
  - pandas          pandas.read_excel (openpyxl engine)
  - inflate floor   libdeflate inflating the sheet part alone (build/tavro_inflate_floor), and
                    the same while all but two cores spin (a core is slower when all are busy)
and the fast reader against its targets: its time within 1.2x of the floor, and the peak of one
load in a fresh process (nothing else read before it) above a process that only imported the
module, within 1.25x of the sheet XML plus the Arrow output. The timing process's peak, after
several loads, is printed beside it: memory the allocator keeps from one load to the next shows
there, not in one load.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
ROWS, COLS = 200_000, 10
MILLION = 1_000_000
REPEATS = int(os.environ.get("BENCH_REPEATS", "5"))
SLOW = os.environ.get("BENCH_SKIP_SLOW") != "1"


def make(path, inline, rows=ROWS):
    import xlsxwriter
    # constant_memory makes xlsxwriter write every string inline.
    wb = xlsxwriter.Workbook(str(path), {"constant_memory": inline})
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, [f"c{i}" for i in range(COLS)])
    for r in range(1, rows + 1):
        for c in range(COLS):
            if c < 5:
                ws.write_number(r, c, r * 0.5 + c)
            elif c < 8:
                ws.write_string(r, c, f"cat{(r + c) % 20}")
            else:
                ws.write_string(r, c, f"id-{r}-{c}")
    wb.close()


CHILD = {
    "tavro": """
import tavro._tavro as m, pyarrow
m.read_excel_turbo(P).load_sheet(0).to_arrow()
def run():
    global EXTRA
    b = m.read_excel_turbo(P).load_sheet(0).to_arrow()
    assert b.num_rows == ROWS
    EXTRA = b.nbytes
""",
    "tavro all": """
import tavro._tavro as m, pyarrow
def run():
    b = m.read_excel_turbo(P).load_sheet(0, features="all").to_arrow()
    assert b.num_rows == ROWS
""",
    "tavro once": """
import tavro._tavro as m, pyarrow
def run():
    b = m.read_excel_turbo(P).load_sheet(0).to_arrow()
    assert b.num_rows == ROWS
""",
    "baseline": """
import tavro._tavro as m, pyarrow
def run():
    pass
""",
    "openpyxl": """
import openpyxl
def run():
    wb = openpyxl.load_workbook(P, read_only=True)
    n = sum(1 for _ in wb.worksheets[0].iter_rows(values_only=True))
    assert n == ROWS + 1
""",
    "pandas": """
import pandas
def run():
    assert len(pandas.read_excel(P)) == ROWS
""",
}

RUNNER = """
import sys, time, statistics
sys.path.insert(0, {pkg!r})
P, ROWS, REPEATS = {path!r}, {rows}, {repeats}
{body}
times = []
for _ in range(REPEATS):
    t0 = time.perf_counter(); run(); times.append(time.perf_counter() - t0)
print(statistics.median(times), globals().get("EXTRA", 0))
"""


def measure(name, path, repeats, rows=ROWS):
    code = RUNNER.format(pkg=str(ROOT / "python"), path=str(path), rows=rows, repeats=repeats, body=CHILD[name])
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit(f"{name} failed")
    secs, extra = out.split()
    return float(secs), usage.ru_maxrss / 1024, int(extra)


def floor(path, busy=0):
    exe = ROOT / "build" / "tavro_inflate_floor"
    proc = subprocess.Popen([str(exe), str(path), "xl/worksheets/sheet1.xml", str(REPEATS)], stdout=subprocess.PIPE,
                            text=True, env={**os.environ, "BUSY": str(busy)})
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit("inflate floor failed")
    secs, size = out.split()
    return float(secs), usage.ru_maxrss / 1024, int(size)


def main():
    with tempfile.TemporaryDirectory() as d:
        print(f"{COLS} columns; {os.cpu_count()} CPUs; median of {REPEATS} (slow readers: 1 run)")
        cases = (("shared strings", False, ROWS), ("inline strings", True, ROWS),
                 (f"shared strings, {MILLION:,} rows", False, MILLION))
        for label, inline, rows in cases:
            path = pathlib.Path(d) / f"{'inline' if inline else 'sst'}{rows}.xlsx"
            t0 = time.perf_counter()
            # In a child process, so this process stays small: a forked child starts with its
            # parent's peak memory on record.
            subprocess.run([sys.executable, __file__, "--make", str(path), "1" if inline else "0", str(rows)],
                           check=True)
            print(f"\n## {label}: {path.stat().st_size / 1e6:.1f} MB file, made in {time.perf_counter() - t0:.0f} s")
            fl, fl_mem, size = floor(path)
            # The same decode while all but two cores spin: a core's clock drops when every core
            # is busy, as it is in a parallel load (the target stays the floor above).
            busy = max((os.cpu_count() or 2) - 2, 0)
            fl_busy, _, _ = floor(path, busy)
            rows_out = [("inflate floor", fl, fl_mem)]
            arrow = 0
            for name in ("tavro", "tavro all"):
                t, mem, extra = measure(name, path, REPEATS, rows)
                arrow = arrow or extra
                rows_out.append((name, t, mem))
            _, once, _ = measure("tavro once", path, 1, rows)
            _, base, _ = measure("baseline", path, 1, rows)
            if SLOW and rows == ROWS:
                for name in ("openpyxl", "pandas"):
                    t, mem, _ = measure(name, path, 1, rows)
                    rows_out.append((name, t, mem))
            tavro = rows_out[1][1]
            print(f"sheet part: {size / 1e6:.1f} MB of XML")
            print(f"| reader | median s | peak RSS MiB | vs tavro |")
            print(f"|---|---:|---:|---:|")
            for name, t, mem in rows_out:
                print(f"| {name} | {t:.4f} | {mem:.0f} | {t / tavro:.2f}x |")
            # The fast reader's targets: its time against the one-thread inflate of the sheet, and
            # the peak of one load above a process that only imported it against the sheet XML plus
            # the Arrow output.
            held = (size + arrow) / 2**20
            print(f"tavro: {tavro / fl:.2f}x the inflate floor (target 1.2x); one load peaks {once - base:.0f} MiB "
                  f"above the {base:.0f} MiB baseline = {(once - base) / held:.2f}x the sheet XML + Arrow output "
                  f"({size / 2**20:.0f} + {arrow / 2**20:.0f} MiB; target 1.25x); after {REPEATS + 1} loads in one "
                  f"process {rows_out[1][2] - base:.0f} MiB = {(rows_out[1][2] - base) / held:.2f}x")
            print(f"the floor with {busy} other cores busy: {fl_busy:.4f} s ({fl_busy / fl:.2f}x the idle one); "
                  f"tavro {tavro / fl_busy:.2f}x that")


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "--make":
        make(sys.argv[2], sys.argv[3] == "1", int(sys.argv[4]) if len(sys.argv) == 5 else ROWS)
    else:
        main()
