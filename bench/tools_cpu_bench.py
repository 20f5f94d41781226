"""CPU time of the three tools, run by hand (never in CI): .venv/bin/python bench/tools_cpu_bench.py [PYTHONDIR ...]

On a loaded machine wall times swing by 2x from run to run; the processor time a run takes (user +
system over all its threads) swings far less, so this compares builds by it. Makes the workbooks
of bench/validate_bench.py, bench/diff_bench.py and bench/edit_bench.py once, then for each
python/ folder given (default: this tree's), in turn and REPEATS times over, runs in a fresh
process:
  - validate      validate_excel on the 200,000 x 10 workbook of the read benchmark
  - diff          diff_workbooks on the two 200,000 x 10 workbooks that differ in 1% of cells
  - edit small    edit_excel, set one cell of the small sheet, save
and prints the median wall and CPU seconds of each. Builds are interleaved so that they share
the machine's load alike.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
REPEATS = int(os.environ.get("BENCH_REPEATS", "5"))

RUNNER = """
import sys, time, resource
sys.path.insert(0, {pkg!r})
import tavro._tavro as m
D = {d!r}
def run():
    if {op!r} == "validate":
        m.validate_excel(D + "/sst.xlsx")
    elif {op!r} == "diff":
        assert len(m.diff_workbooks(D + "/a.xlsx", D + "/b.xlsx")["cells"]) == {n}
    else:
        wb = m.edit_excel(D + "/edit.xlsx")
        wb["Small"].set_cell(2, 1, 42.0)
        wb.save(D + "/out.xlsx")
run()  # warm: the module and the file cache
r0, t0 = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter()
run()
r1, t1 = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter()
print(t1 - t0, r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime)
"""


def main():
    import diff_bench
    import edit_bench
    import read_bench
    pkgs = sys.argv[1:] or [str(ROOT / "python")]
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([sys.executable, read_bench.__file__, "--make", f"{d}/sst.xlsx", "0"], check=True)
        diff_bench.make(pathlib.Path(d) / "a.xlsx", False)
        diff_bench.make(pathlib.Path(d) / "b.xlsx", True)
        edit_bench.make(pathlib.Path(d) / "edit.xlsx")
        n = len(diff_bench.changes())
        got = {}
        for _ in range(REPEATS):
            for op in ("validate", "diff", "edit small"):
                for pkg in pkgs:
                    out = subprocess.run([sys.executable, "-c", RUNNER.format(pkg=pkg, d=d, op=op, n=n)],
                                         check=True, capture_output=True, text=True).stdout.split()
                    got.setdefault((op, pkg), []).append((float(out[0]), float(out[1])))
        print(f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}; median of {REPEATS} runs")
        print("| operation | build | median wall s | median CPU s |")
        print("|---|---|---:|---:|")
        for (op, pkg), runs in got.items():
            print(f"| {op} | {pkg} | {statistics.median(r[0] for r in runs):.3f} | "
                  f"{statistics.median(r[1] for r in runs):.3f} |")


if __name__ == "__main__":
    main()
