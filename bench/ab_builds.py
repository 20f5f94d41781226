"""Two builds of the extension timed side by side on one workbook, alternately in the same minute,
so that a change can be told from a machine that is faster or slower than the last run's.

    .venv/bin/python bench/ab_builds.py OLD_PYTHON_DIR NEW_PYTHON_DIR [FILE] [ROUNDS]

Each *_PYTHON_DIR holds a built `tavro` package (a checkout's `python/` after `make build`; e.g.
`git worktree add ../old <commit> && make -C ../old build`). FILE defaults to the 200,000 x 10
workbook `bench/read_excel_bench.py` leaves in `bench/.cache`. Every round runs, per build, one
fresh process for each call below: one warm-up call, then the median of five. Prints each
round's figures and the median over rounds.
"""
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
CALLS = {
    "read_excel to_arrow": "m.read_excel(p).load_sheet(0).to_arrow()",
    "read_excel_turbo to_arrow": "m.read_excel_turbo(p).load_sheet(0).to_arrow()",
    "validate_excel": "m.validate_excel(p)",
    "feature_parts": "m.feature_parts(p)",
}
CHILD = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import pyarrow
import tavro._tavro as m
p = sys.argv[2]
f = lambda: {call}
f()
times = []
for _ in range(5):
    t = time.perf_counter(); f(); times.append(time.perf_counter() - t)
print(sorted(times)[2])
"""


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    builds = {"old": sys.argv[1], "new": sys.argv[2]}
    path = sys.argv[3] if len(sys.argv) > 3 else str(ROOT / "bench" / ".cache" / "data_200000.xlsx")
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    results: dict[tuple[str, str], list[float]] = {}
    for _ in range(rounds):
        for call, code in CALLS.items():
            for name, root in builds.items():
                out = subprocess.run([sys.executable, "-c", CHILD.format(call=code), root, path],
                                     capture_output=True, text=True, check=True)
                results.setdefault((call, name), []).append(float(out.stdout.strip()))
    print(f"{path}; {rounds} rounds, each the median of 5 calls in a fresh process")
    print(f"{'call':<28} {'build':<5} {'median s':>9}   rounds")
    for call in CALLS:
        for name in builds:
            v = results[(call, name)]
            print(f"{call:<28} {name:<5} {statistics.median(v):>9.4f}   " + " ".join(f"{x:.4f}" for x in v))
        old, new = (statistics.median(results[(call, n)]) for n in builds)
        print(f"{'':<28} new/old {new / old:.2f}")


if __name__ == "__main__":
    main()
