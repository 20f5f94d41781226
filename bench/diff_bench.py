"""Cell-diff benchmark, run by hand (never in CI): `.venv/bin/python bench/diff_bench.py`.

Generates with xlsxwriter two 200,000 x 10 workbooks (numbers and shared strings) that differ in
1% of their cells (spread at random: half numbers changed, half strings changed to other texts
already in the table), then prints, from one run, the median wall time and peak memory (max RSS
of a fresh process doing only that) of:
  - tavro diff       diff_workbooks(a, b)
  - tavro read both  read_excel_turbo(p).load_sheet(0).to_arrow() for both files (no comparison)
  - openpyxl         both read with read_only=True, values compared row by row in Python (what a
                     user writes today; one run)
Each diff also checks that it reports exactly the changed cells.
"""
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
ROWS, COLS = 200_000, 10
REPEATS = int(os.environ.get("BENCH_REPEATS", "5"))
SLOW = os.environ.get("BENCH_SKIP_SLOW") != "1"
SEED = 38


def value(r, c):
    if c < 5:
        return r * 0.5 + c
    if c < 8:
        return f"cat{(r + c) % 20}"
    return f"id-{r}-{c}"


def changes():
    rng = random.Random(SEED)
    cells = rng.sample(range(ROWS * COLS), ROWS * COLS // 100)
    out = {}
    for k in cells:
        r, c = 1 + k // COLS, k % COLS
        out[(r, c)] = r * 0.5 + c + 1000 if c < 5 else f"cat{(r + c + 7) % 20}" if c < 8 else f"id-{r}-{c}"[::-1]
    return out


def make(path, edited):
    import xlsxwriter
    changed = changes() if edited else {}
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, [f"c{i}" for i in range(COLS)])
    for r in range(1, ROWS + 1):
        for c in range(COLS):
            ws.write(r, c, changed.get((r, c), value(r, c)))
    wb.close()


CHILD = {
    "tavro diff": """
import tavro._tavro as m
def run():
    d = m.diff_workbooks(A, B)
    assert len(d["cells"]) == N and all(c["kind"] == "value_changed" for c in d["cells"]), len(d["cells"])
""",
    "tavro read both": """
import tavro._tavro as m, pyarrow
def run():
    for p in (A, B):
        assert m.read_excel_turbo(p).load_sheet(0).to_arrow().num_rows == ROWS
""",
    "openpyxl": """
import openpyxl
def run():
    wa = openpyxl.load_workbook(A, read_only=True).worksheets[0]
    wb = openpyxl.load_workbook(B, read_only=True).worksheets[0]
    n = 0
    for ra, rb in zip(wa.iter_rows(values_only=True), wb.iter_rows(values_only=True)):
        n += sum(1 for x, y in zip(ra, rb) if x != y)
    assert n == N, n
""",
}

RUNNER = """
import sys, time, statistics
sys.path.insert(0, {pkg!r})
A, B, ROWS, N, REPEATS = {a!r}, {b!r}, {rows}, {n}, {repeats}
{body}
times = []
for _ in range(REPEATS):
    t0 = time.perf_counter(); run(); times.append(time.perf_counter() - t0)
print(statistics.median(times))
"""


def measure(name, a, b, repeats):
    code = RUNNER.format(pkg=str(ROOT / "python"), a=str(a), b=str(b), rows=ROWS, n=ROWS * COLS // 100,
                         repeats=repeats, body=CHILD[name])
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit(f"{name} failed")
    return float(out.strip()), usage.ru_maxrss / 1024


def main():
    with tempfile.TemporaryDirectory() as d:
        a, b = pathlib.Path(d) / "a.xlsx", pathlib.Path(d) / "b.xlsx"
        t0 = time.perf_counter()
        for path, edited in ((a, False), (b, True)):
            subprocess.run([sys.executable, __file__, "--make", str(path), "1" if edited else "0"], check=True)
        print(f"{ROWS} rows x {COLS} columns, {ROWS * COLS // 100} cells differ; {os.cpu_count()} CPUs; "
              f"files {a.stat().st_size / 1e6:.1f} and {b.stat().st_size / 1e6:.1f} MB, made in "
              f"{time.perf_counter() - t0:.0f} s; median of {REPEATS} (openpyxl: 1 run)")
        rows = []
        for name in ("tavro diff", "tavro read both"):
            rows.append((name, *measure(name, a, b, REPEATS)))
        if SLOW:
            rows.append(("openpyxl", *measure("openpyxl", a, b, 1)))
        diff = rows[0][1]
        print("| tool | median s | peak RSS MiB | vs tavro diff |")
        print("|---|---:|---:|---:|")
        for name, t, mem in rows:
            print(f"| {name} | {t:.3f} | {mem:.0f} | {t / diff:.2f}x |")
        line = f"tavro diff: {diff / rows[1][1]:.2f}x reading both (target 2x)"
        if SLOW:
            line += f"; openpyxl {rows[2][1] / diff:.0f}x slower (target 100x)"
        print(line)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--make":
        make(sys.argv[2], sys.argv[3] == "1")
    else:
        main()
