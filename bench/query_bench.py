"""Dependency-query benchmark, run by hand (never in CI): `.venv/bin/python bench/query_bench.py`.

A 100,000-formula chain (A1 = 1, A{n} = A{n-1} + 1) written by our writer; prints the median
wall time of one dependency_query call per mode (each call reads the file and builds the graph),
beside what a user would otherwise start from: openpyxl loading the same workbook's formulas
(before any graph is built).
"""
import os
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
import tavro._tavro as m  # noqa: E402

N = 100_000
REPEATS = int(os.environ.get("BENCH_REPEATS", "5"))


def median(f, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    with tempfile.TemporaryDirectory() as d:
        path = str(pathlib.Path(d) / "chain.xlsx")
        formulas = {(i, 0): f"=A{i}+1" for i in range(1, N)}
        m.write_excel_turbo(path, [{"name": "S", "rows": [[1]], "formulas": formulas}])
        cases = [("impact", [(0, 0, 0)], N - 1), ("dependents_deep", [(0, 0, 0)], N - 1),
                 ("precedents_deep", [(0, N - 1, 0)], N - 1), ("precedents", [(0, N - 1, 0)], 1),
                 ("dependents", [(0, 0, 0)], 1), ("roots", [], 1)]
        print(f"{N} formulas in one chain; {os.cpu_count()} CPUs; median of {REPEATS}")
        print("| call | median s | cells |")
        print("|---|---:|---:|")
        for mode, seeds, count in cases:
            got = m.dependency_query(path, seeds, mode)
            assert len(got["cells"]) == count and got["complete"], (mode, len(got["cells"]))
            print(f"| dependency_query {mode} | {median(lambda: m.dependency_query(path, seeds, mode)):.3f} | {count} |")
        import openpyxl
        print(f"| openpyxl load_workbook (formulas only, no graph) | "
              f"{median(lambda: openpyxl.load_workbook(path), 1):.3f} | |")


if __name__ == "__main__":
    main()
