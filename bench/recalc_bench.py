"""Workbook recalculation benchmark, run by hand (never in CI): python bench/recalc_bench.py

A formula-heavy workbook written by openpyxl: ROWS rows of two input cells (A, B) and four
formulas per row, 100,000 formulas with the default 25,000 rows:

  - arithmetic  =A{r}*2+B{r}/4-(A{r}-B{r})^2
  - comparison  =(A{r}>B{r})=(C{r}>10)
  - references  =E{r-1}+C{r}        (a running chain down column E, row 1 reads C1 alone)
  - sum_if      =IF(SUM(A{r}:B{r})>20,E{r},-C{r})

Every engine recalculates the whole workbook:

  - tavro (file)   the package's worksheets read into the write model (a large part's rows in
                   pieces on the worker pool) and recalculated in dependency order, the values
                   handed back as a dict of every cell (the test-hook module's recalc_package; no
                   package written)
  - tavro (write)  the same cells given to write_excel_turbo_bytes(..., recalculate=True): the
                   model built, recalculated and written as a package with the cached values
  - LibreOffice    soffice --headless --convert-to xlsx with "recalculate on load: always" in a
                   private profile, the recalculated package written; the time is one run of the
                   soffice process, start-up included (the profile is made by a warm-up run first)
  - formulas       formulas.ExcelModel().loads(path).finish(), then calculate()
  - pycel          ExcelCompiler(filename=path), then evaluate() of every formula cell in column
                   order (pycel compiles a cell's formula on first use)

formulas and pycel are much slower, so by default they run on a workbook of the first
PEER_ROWS rows, and rates (formulas per second) are compared. The last row's values are checked
to agree between the engines (LibreOffice's read back from its package with openpyxl).

A second table: a chain of CHAIN cells (A1 = 1, A{r} = A{r-1}+1, given to the write API from
the last cell up) recalculated through write_excel_turbo_bytes; the last cell must be CHAIN.
Ordering is iterative, so no depth limit is reached. With BENCH_CHAIN_LO=1 LibreOffice runs it
too.

A third table: two shapes whose naive cost grows with the square of their rows, at 10,000,
100,000 and 1,000,000 rows (column A numbers, column B formulas), each recalculated in a fresh
process so that its peak memory is its own:

  - running totals  B1 =A1, B{r} =SUM(B$1:B{r-1})/{r}+A{r}  (each formula reads every formula
                    above it; the division keeps the values finite)
  - growing ranges  B{r} =SUM(A$1:A{r})                     (each formula reads every number above)

  - tavro         the sheet dict built, then write_excel_turbo_bytes(..., recalculate=True): the
                  model built, recalculated and written as a package; the time is the call's
                  ("recalc": its excess over the same call without recalculation), the peak
                  memory the process's (the Python lists included)
  - LibreOffice   soffice --headless --convert-to xlsx of the same formulas written by us without
                  cached values, recalculated on load (profile as above); time and peak memory of
                  the soffice process, start-up included; stopped after BENCH_LO_TIMEOUT seconds

The time per row shows whether the curve is linear; the last row's value is checked to agree.

Under each tavro figure of the first two tables, the recalculation's own stages as its debug log
record gives them: cells read, formulas parsed into the dependency graph, ordered, evaluated,
the values written back, and the trees released (both paths hand the trees to be freed on the
pool beside their own work, the dict built or the package written, and the record says so; the
rest of the time is reading the package and building the dict, or building the model and
writing it).

Environment: BENCH_ROWS (default 25000), BENCH_PEER_ROWS (default 500), BENCH_CHAIN
(default 1000000), BENCH_CHAIN_LO (default 0), BENCH_GROWTH (row counts, default
"10000,100000,1000000"; empty skips the table), BENCH_LO_TIMEOUT (default 300).
"""
import io
import logging
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "fixtures" / "recalc"))

ROWS = int(os.environ.get("BENCH_ROWS", "25000"))
PEER_ROWS = min(ROWS, int(os.environ.get("BENCH_PEER_ROWS", "500")))
CHAIN = int(os.environ.get("BENCH_CHAIN", "1000000"))
CHAIN_LO = os.environ.get("BENCH_CHAIN_LO", "0") == "1"
GROWTH = [int(x) for x in os.environ.get("BENCH_GROWTH", "10000,100000,1000000").split(",") if x.strip()]
LO_TIMEOUT = float(os.environ.get("BENCH_LO_TIMEOUT", "300"))
KINDS = {
    "C": "=A{r}*2+B{r}/4-(A{r}-B{r})^2",
    "D": "=(A{r}>B{r})=(C{r}>10)",
    "E": "=E{p}+C{r}",
    "F": "=IF(SUM(A{r}:B{r})>20,E{r},-C{r})",
}


def write_workbook(path, rows):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, rows + 1):
        ws[f"A{r}"] = 1.0 + (r * 37 % 101) / 4
        ws[f"B{r}"] = 2.0 + (r * 53 % 97) / 8
        for col, text in KINDS.items():
            f = text.format(r=r, p=r - 1)
            ws[f"{col}{r}"] = "=C1" if f.startswith("=E0") else f
    wb.save(path)


class StageLog(logging.Handler):
    """Keeps the stage times of the last recalculation (its debug log record)."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.last = None

    def emit(self, record):
        m = re.search(r"\((cells read .*?)\)", record.getMessage())
        if m:
            self.last = m.group(1)


STAGES = StageLog()


def watch_stages():
    logger = logging.getLogger("tavro.turbo.calc.hydrate")
    logger.setLevel(logging.DEBUG)
    logger.addHandler(STAGES)


def timed(fn):
    t = time.perf_counter()
    out = fn()
    return time.perf_counter() - t, out


def cell_value(x):
    return bool(x) if isinstance(x, bool) or type(x).__name__ == "bool_" else (None if x is None else float(x))


def run_tavro(path):
    import _tavro_testhooks as hooks
    data = pathlib.Path(path).read_bytes()
    cells = hooks.recalc_package(data)["sheets"][0][1]
    return lambda col, r: cells.get((r - 1, "ABCDEF".index(col)))


def workbook_sheets(rows):
    """The benchmark workbook as our write API's sheet list."""
    data = [[1.0 + (r * 37 % 101) / 4, 2.0 + (r * 53 % 97) / 8] for r in range(1, rows + 1)]
    formulas = {}
    for r in range(1, rows + 1):
        for i, (col, text) in enumerate(KINDS.items()):
            f = text.format(r=r, p=r - 1)
            formulas[(r - 1, 2 + i)] = "=C1" if f.startswith("=E0") else f
    return [{"name": "Data", "rows": data, "formulas": formulas}]


def cached_values(data, sheet="xl/worksheets/sheet1.xml"):
    """{A1: cached value text} of a package's first sheet (read with a regular expression)."""
    xml = zipfile.ZipFile(io.BytesIO(data)).read(sheet).decode()
    return {m.group(1): m.group(2) for m in re.finditer(r'<c r="([A-Z]+[0-9]+)"[^>]*>(?:<f[^>]*>[^<]*</f>)<v>([^<]*)</v>', xml)}


def run_tavro_write(sheets):
    import tavro
    data = tavro.write_excel_turbo_bytes(sheets, recalculate=True)

    def get(col, r):
        import openpyxl
        if not hasattr(get, "ws"):
            get.ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True, read_only=True)["Data"]
            get.rows = {i + 1: row for i, row in enumerate(get.ws.iter_rows(values_only=True))}
        return cell_value(get.rows[r]["ABCDEF".index(col)])
    return get


def libreoffice_profile(tmp):
    from make_recalc_oracle import convert, make_profile
    profile = make_profile(tmp / "lo-profile")
    warm = tmp / "warm.xlsx"
    write_workbook(warm, 2)
    convert(warm, profile, tmp / "warm-out")  # the first start fills the profile
    return profile


def run_libreoffice(path, profile):
    from make_recalc_oracle import convert
    out = convert(path, profile, path.parent / "lo-out")

    def get(col, r):
        import openpyxl
        if not hasattr(get, "rows"):
            ws = openpyxl.load_workbook(out, data_only=True, read_only=True)["Data"]
            get.rows = {i + 1: row for i, row in enumerate(ws.iter_rows(values_only=True))}
        return cell_value(get.rows[r]["ABCDEF".index(col)])
    return get


def run_formulas(path):
    import formulas
    model = formulas.ExcelModel().loads(str(path)).finish()
    sol = model.calculate()
    name = pathlib.Path(path).name.upper()

    def get(col, r):
        for k, v in sol.items():
            if k.endswith(f"!{col}{r}") and name in k.upper():
                return cell_value(v.value[0, 0])
        return None
    return get


def run_pycel(path, rows):
    from pycel import ExcelCompiler
    xl = ExcelCompiler(filename=str(path))
    for col in KINDS:
        for r in range(1, rows + 1):
            xl.evaluate(f"Data!{col}{r}")
    return lambda col, r: xl.evaluate(f"Data!{col}{r}")


def same(x, y):
    if isinstance(x, bool) or isinstance(y, bool):
        return bool(x) == bool(y)
    return x is not None and y is not None and math.isclose(float(x), float(y), rel_tol=1e-9)


def chain_table(tmp, profile):
    import tavro
    formulas = {(i, 0): f"=A{i}+1" for i in range(CHAIN - 1, 0, -1)}
    sheets = [{"name": "Data", "rows": [[1]], "formulas": formulas}]
    t, data = timed(lambda: tavro.write_excel_turbo_bytes(sheets, recalculate=True))
    last = float(cached_values(data)[f"A{CHAIN}"])
    print(f"\n{CHAIN:,}-cell chain through write_excel_turbo_bytes(recalculate=True): {t:.2f} s, "
          f"last cell {last:,.0f} ({'right' if last == CHAIN else 'WRONG'})")
    print(f"recalculation: {STAGES.last}")
    if CHAIN_LO and profile is not None:
        import tavro
        path = tmp / "chain.xlsx"
        path.write_bytes(tavro.write_excel_turbo_bytes(sheets))
        from make_recalc_oracle import convert
        t, out = timed(lambda: convert(path, profile, tmp / "chain-out"))
        got = cached_values(out.read_bytes()).get(f"A{CHAIN}")
        print(f"LibreOffice on the same chain: {t:.2f} s, last cell {got}")


GROWTH_KINDS = {
    "running totals": lambda r: "=A1" if r == 1 else f"=SUM(B$1:B{r - 1})/{r}+A{r}",
    "growing ranges": lambda r: f"=SUM(A$1:A{r})",
}

# Peak memory is read from VmHWM (the high-water mark of resident memory of one process
# image), not from rusage: Linux carries ru_maxrss across fork and exec, so a child of this
# process would report this process's own peak.
HWM = r"""
def hwm_kib(pid="self"):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0
"""

# Run in a child process: builds the sheet, recalculates through the write API, then writes the
# same sheet again without recalculating (the difference is the recalculation's share); prints
# both times, the peak resident KiB and the package's cached value of B{rows}.
TAVRO_CHILD = HWM + r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import tavro, recalc_bench as b
kind, rows = sys.argv[3], int(sys.argv[4])
sheets = b.growth_sheets(kind, rows)
t = time.perf_counter()
data = tavro.write_excel_turbo_bytes(sheets, recalculate=True)
t = time.perf_counter() - t
last = b.cell_text(data, f"B{rows}")
del data
plain = time.perf_counter()
tavro.write_excel_turbo_bytes(sheets)
plain = time.perf_counter() - plain
print(json.dumps([t, plain, hwm_kib(), last]))
"""

# Run in a child process: LibreOffice converts the file; prints seconds, the peak resident KiB
# of the largest process of the soffice tree (polled) and whether it finished in time.
LO_CHILD = HWM + r"""
import json, os, subprocess, sys, time
profile, outdir, src, timeout = sys.argv[1:5]

def tree(root):
    kids = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                ppid = int(open(f"/proc/{d}/stat").read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            kids.setdefault(ppid, []).append(int(d))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out

t = time.perf_counter()
p = subprocess.Popen(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "xlsx",
                      "--outdir", outdir, src], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak, ok = 0, True
while p.poll() is None:
    peak = max([peak] + [hwm_kib(q) for q in tree(p.pid)])
    if time.perf_counter() - t > float(timeout):
        for q in reversed(tree(p.pid)):
            try:
                os.kill(q, 9)
            except OSError:
                pass
        p.wait()
        ok = False
        break
    time.sleep(0.05)
print(json.dumps([time.perf_counter() - t, peak, ok and p.returncode == 0]))
"""


def growth_sheets(kind, rows):
    formula = GROWTH_KINDS[kind]
    data = [[float(r % 7 + 1)] for r in range(1, rows + 1)]
    return [{"name": "Data", "rows": data, "formulas": {(r - 1, 1): formula(r) for r in range(1, rows + 1)}}]


def cell_text(data, a1, sheet="xl/worksheets/sheet1.xml"):
    """The cached value text of one cell of a package's first sheet, or None."""
    xml = zipfile.ZipFile(io.BytesIO(data)).read(sheet).decode()
    at = re.search(rf'<c r="{a1}"[^>]*>(.*?)</c>', xml)
    if not at:
        return None
    v = re.search(r"<v>([^<]*)</v>", at.group(1))
    return v.group(1) if v else None


def growth_table(tmp, profile):
    import json
    import tavro
    print("\nRunning totals and growing ranges: one process per run; ms per 1,000 rows shows the curve;")
    print("tavro's time is write_excel_turbo_bytes(recalculate=True), 'recalc' its excess over the same write without")
    print(f"{'shape':<16}{'rows':>11}{'engine':>13}{'seconds':>10}{'recalc':>9}{'ms/1k rows':>12}{'peak MB':>10}  last value")
    for kind in GROWTH_KINDS:
        for rows in GROWTH:
            out = subprocess.run([sys.executable, "-c", TAVRO_CHILD, str(ROOT / "python"), str(ROOT / "bench"), kind,
                                  str(rows)], check=True, capture_output=True, text=True)
            t, plain, hwm, ours = json.loads(out.stdout.strip().splitlines()[-1])
            print(f"{kind:<16}{rows:>11,}{'tavro':>13}{t:>10.3f}{t - plain:>9.3f}{t * 1e6 / rows:>12.2f}"
                  f"{hwm / 1024:>10.0f}  {ours}")
            if profile is None:
                continue
            src = tmp / f"growth-{kind.split()[0]}-{rows}.xlsx"
            src.write_bytes(tavro.write_excel_turbo_bytes(growth_sheets(kind, rows)))
            outdir = tmp / "growth-out"
            out = subprocess.run([sys.executable, "-c", LO_CHILD, profile.as_uri(), str(outdir), str(src),
                                  str(LO_TIMEOUT)], check=True, capture_output=True, text=True)
            t, hwm, ok = json.loads(out.stdout.strip().splitlines()[-1])
            theirs = cell_text((outdir / src.name).read_bytes(), f"B{rows}") if ok else None
            agree = "" if not ok else (" (agrees)" if same(ours, theirs) else f" (DISAGREES: {theirs})")
            shown = f"{t:>10.3f}{'':>9}{t * 1e6 / rows:>12.2f}" if ok else f"{'>' + format(LO_TIMEOUT, '.0f'):>10}{'':>21}"
            print(f"{'':<16}{'':>11}{'LibreOffice':>13}{shown}{hwm / 1024:>10.0f}  {theirs if ok else 'stopped'}{agree}")


def main():
    tmp = pathlib.Path(tempfile.mkdtemp())
    full, small = tmp / "full.xlsx", tmp / "small.xlsx"
    write_workbook(full, ROWS)
    write_workbook(small, PEER_ROWS)
    n_full, n_small = ROWS * len(KINDS), PEER_ROWS * len(KINDS)
    print(f"{n_full:,} formulas for tavro and LibreOffice, {n_small:,} (the first {PEER_ROWS:,} rows) for the peers")

    watch_stages()
    runs = {"tavro (file)": (n_full,) + timed(lambda: run_tavro(full))}
    stages = {"tavro (file)": STAGES.last}
    sheets = workbook_sheets(ROWS)
    runs["tavro (write)"] = (n_full,) + timed(lambda: run_tavro_write(sheets))
    stages["tavro (write)"] = STAGES.last
    profile = None
    if shutil.which("soffice"):
        profile = libreoffice_profile(tmp)
        runs["LibreOffice"] = (n_full,) + timed(lambda: run_libreoffice(full, profile))
    else:
        print("LibreOffice: soffice is not installed")
    tavro_full, tavro_small = runs["tavro (file)"][2], run_tavro(small)
    for name, fn in (("formulas", lambda: run_formulas(small)), ("pycel", lambda: run_pycel(small, PEER_ROWS))):
        try:
            runs[name] = (n_small,) + timed(fn)
        except Exception as e:  # a peer that cannot read the workbook is reported, not fatal
            print(f"{name}: failed: {type(e).__name__}: {e}")
    for name, (n, _, get) in runs.items():
        ours, last = (tavro_full, ROWS) if n == n_full else (tavro_small, PEER_ROWS)
        for col in KINDS:
            a, b = ours(col, last), get(col, last)
            if not same(a, b):
                print(f"disagreement at {col}{last}: tavro {a!r}, {name} {b!r}")

    rate = {name: n / t for name, (n, t, _) in runs.items()}
    print(f"\n{'engine':<15}{'formulas':>10}{'seconds':>10}{'formulas/s':>14}{'tavro (file) is x faster':>26}")
    for name, (n, t, _) in runs.items():
        ratio = "" if name == "tavro (file)" else f"{rate['tavro (file)'] / rate[name]:,.1f}"
        print(f"{name:<15}{n:>10,}{t:>10.3f}{rate[name]:>14,.0f}{ratio:>26}")
        if stages.get(name):
            print(f"{'':<15}recalculation: {stages[name]}")
    chain_table(tmp, profile)
    if GROWTH:
        growth_table(tmp, profile)


if __name__ == "__main__":
    main()
