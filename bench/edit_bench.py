"""In-place editing benchmark, run by hand (never in CI): .venv/bin/python bench/edit_bench.py

Generates with xlsxwriter the workbook of bench/read_bench.py (a 200,000 x 10 sheet "Data":
numbers, low- and high-cardinality shared strings) with one more sheet, "Small" (10 x 5), then
prints, from one run, the median wall time and peak memory (max RSS of a fresh process doing only
that; the interpreter with tavro imported is measured alone too) of:
  - tavro big       edit_excel(path), set one cell of Data, save
  - tavro small     the same for one cell of Small
  - openpyxl        load_workbook(path), set one cell of Data, save (1 run; BENCH_SKIP_SLOW=1 skips)
  - floor           inflating Data's part and deflating it again once with libdeflate level 5 on
                    one thread (build/tavro_edit_floor): what any editor that rewrites the sheet
                    pays at least
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
ROWS, COLS = 200_000, 10
REPEATS = int(os.environ.get("BENCH_REPEATS", "5"))
SLOW = os.environ.get("BENCH_SKIP_SLOW") != "1"


def make(path):
    import xlsxwriter
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, [f"c{i}" for i in range(COLS)])
    for r in range(1, ROWS + 1):
        for c in range(COLS):
            if c < 5:
                ws.write_number(r, c, r * 0.5 + c)
            elif c < 8:
                ws.write_string(r, c, f"cat{(r + c) % 20}")
            else:
                ws.write_string(r, c, f"id-{r}-{c}")
    small = wb.add_worksheet("Small")
    for r in range(10):
        small.write_row(r, 0, [r * 5 + c for c in range(5)])
    wb.close()


CHILD = {
    "tavro big": """
import tavro._tavro as m
def run():
    wb = m.edit_excel(P)
    wb["Data"].set_cell(2, 1, 42.0)
    wb.save(OUT)
""",
    "tavro small": """
import tavro._tavro as m
def run():
    wb = m.edit_excel(P)
    wb["Small"].set_cell(2, 1, 42.0)
    wb.save(OUT)
""",
    "openpyxl": """
import openpyxl
def run():
    wb = openpyxl.load_workbook(P)
    wb["Data"]["A2"] = 42.0
    wb.save(OUT)
""",
}

RUNNER = """
import sys, time, statistics
sys.path.insert(0, {pkg!r})
P, OUT, REPEATS = {path!r}, {out!r}, {repeats}
{body}
times = []
for _ in range(REPEATS):
    t0 = time.perf_counter(); run(); times.append(time.perf_counter() - t0)
print(statistics.median(times))
"""


def measure(name, path, out, repeats):
    code = RUNNER.format(pkg=str(ROOT / "python"), path=str(path), out=str(out), repeats=repeats, body=CHILD[name])
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    text = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit(f"{name} failed")
    return float(text.strip()), usage.ru_maxrss / 1024


def baseline_rss():
    code = f"import sys; sys.path.insert(0, {str(ROOT / 'python')!r}); import tavro._tavro"
    proc = subprocess.Popen([sys.executable, "-c", code])
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit("importing tavro failed")
    return usage.ru_maxrss / 1024


def floor(path):
    exe = ROOT / "build" / "tavro_edit_floor"
    proc = subprocess.Popen([str(exe), str(path), "xl/worksheets/sheet1.xml", str(REPEATS)], stdout=subprocess.PIPE,
                            text=True)
    text = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit("edit floor failed")
    secs, size = text.split()
    return float(secs), usage.ru_maxrss / 1024, int(size)


def main():
    with tempfile.TemporaryDirectory() as d:
        path, out = pathlib.Path(d) / "big.xlsx", pathlib.Path(d) / "out.xlsx"
        t0 = time.perf_counter()
        subprocess.run([sys.executable, __file__, "--make", str(path)], check=True)
        package = path.stat().st_size
        print(f"{ROWS} rows x {COLS} columns + a 10 x 5 sheet; {os.cpu_count()} CPUs; median of {REPEATS} "
              f"(openpyxl: 1 run); {package / 1e6:.1f} MB package made in {time.perf_counter() - t0:.0f} s")
        fl, fl_mem, size = floor(path)
        rows = [("floor (inflate + deflate level 5)", fl, fl_mem)]
        for name in ("tavro big", "tavro small"):
            t, mem = measure(name, path, out, REPEATS)
            rows.append((name, t, mem))
        if SLOW:
            t, mem = measure("openpyxl", path, out, 1)
            rows.append(("openpyxl", t, mem))
        print(f"Data's part: {size / 1e6:.1f} MB of XML")
        print("| editor | median s | peak RSS MiB | vs floor |")
        print("|---|---:|---:|---:|")
        for name, t, mem in rows:
            print(f"| {name} | {t:.4f} | {mem:.0f} | {t / fl:.2f}x |")
        big = rows[1][1]
        if SLOW:
            print(f"openpyxl / tavro big: {rows[-1][1] / big:.0f}x")
        print(f"tavro big / floor: {big / fl:.2f}x; tavro small / floor: {rows[2][1] / fl:.2f}x")
        base = baseline_rss()
        budget = (package + 2 * size) / 2**20
        print(f"tavro big peak RSS: {rows[1][2]:.0f} MiB, {rows[1][2] - base:.0f} MiB above the interpreter with tavro "
              f"imported ({base:.0f} MiB); package + 2x Data's part: {budget:.0f} MiB")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--make":
        make(sys.argv[2])
    else:
        main()
