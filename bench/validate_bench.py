"""Validator benchmark, run by hand (never in CI): `python bench/validate_bench.py`.

On the 200,000 x 10 workbook of read_bench.py (shared strings), prints from one run the median
wall time and peak memory (max RSS of a fresh process doing only that) of:
  - inflate floor   libdeflate inflating every entry once, one thread (build/tavro_inflate_floor "*")
  - validate_excel  the whole validation
  - openpyxl        load_workbook, the nearest thing a user has to a check that a file opens (1 run)
The floor and the validator are measured in BENCH_ROUNDS alternating rounds (default 3), so that
each ratio compares two figures taken moments apart on a shared machine; the table gives the
round with the median ratio, and the line under it the best ratio and the range.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import read_bench  # noqa: E402

ROOT = read_bench.ROOT
REPEATS = read_bench.REPEATS
ROUNDS = max(1, int(os.environ.get("BENCH_ROUNDS", "3")))

read_bench.CHILD["validate_excel"] = """
import tavro._tavro as m
def run():
    r = m.validate_excel(P)
    assert r["valid"], r["findings"][:3]
"""
read_bench.CHILD["openpyxl load"] = """
import openpyxl
def run():
    wb = openpyxl.load_workbook(P)
    assert wb.worksheets[0].max_row == ROWS + 1
"""


def floor_all(path):
    exe = ROOT / "build" / "tavro_inflate_floor"
    proc = subprocess.Popen([str(exe), str(path), "*", str(REPEATS)], stdout=subprocess.PIPE, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit("inflate floor failed")
    secs, size = out.split()
    return float(secs), usage.ru_maxrss / 1024, int(size)


def main():
    with tempfile.TemporaryDirectory() as d:
        path = pathlib.Path(d) / "sst.xlsx"
        t0 = time.perf_counter()
        subprocess.run([sys.executable, read_bench.__file__, "--make", str(path), "0"], check=True)
        print(f"{read_bench.ROWS} rows x {read_bench.COLS} columns; {os.cpu_count()} CPUs; median of {REPEATS} "
              f"(openpyxl: 1 run); {path.stat().st_size / 1e6:.1f} MB file, made in {time.perf_counter() - t0:.0f} s")
        rounds = []
        for _ in range(ROUNDS):
            fl, fl_mem, size = floor_all(path)
            t, mem, _ = read_bench.measure("validate_excel", path, REPEATS)
            rounds.append((t / fl, fl, fl_mem, t, mem))
        rounds.sort()
        ratio, fl, fl_mem, t, mem = rounds[len(rounds) // 2]
        rows = [("inflate floor (every entry)", fl, fl_mem), ("validate_excel", t, mem)]
        if read_bench.SLOW:
            t, mem, _ = read_bench.measure("openpyxl load", path, 1)
            rows.append(("openpyxl load_workbook", t, mem))
        print(f"entries inflate to {size / 1e6:.1f} MB")
        print("| tool | median s | peak RSS MiB | vs validate_excel |")
        print("|---|---:|---:|---:|")
        for name, t, mem in rows:
            print(f"| {name} | {t:.4f} | {mem:.0f} | {t / rows[1][1]:.2f}x |")
        line = (f"validate_excel: {ratio:.2f}x the inflate floor (target 1.5x; best {rounds[0][0]:.2f}x, "
                f"range {rounds[0][0]:.2f}-{rounds[-1][0]:.2f}x over {ROUNDS} rounds)")
        if read_bench.SLOW:
            line += f"; openpyxl {rows[2][1] / rows[1][1]:.0f}x slower (target 100x)"
        print(line)


if __name__ == "__main__":
    main()
