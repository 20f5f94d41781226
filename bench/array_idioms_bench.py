"""Array idioms over long ranges beside LibreOffice, run by hand (never in CI):
python bench/array_idioms_bench.py

A sales list of ROWS rows (default 100,000) on sheet Data: A a small whole number, B a region
(East, West, North, South), C a product text, D a date (a 2024-2025 serial with a date format),
E an amount. Each idiom below is one formula in H1 over the whole columns A1:E{ROWS}, entered as
a legacy array formula (what LibreOffice and pre-dynamic Excel need for SUM(IF(...)) to mean the
array sum; the SUMPRODUCT forms mean the same either way).

Engines, each idiom timed in a workbook of its own (the data and that one formula), every time
the best of REPEAT runs (a run over 5 s is not repeated):

  - tavro write    write_excel_turbo_bytes(..., recalculate=True) with the formula given from
                   Python; the time is the call's excess over the same call without
                   recalculation
  - tavro dyn      the same with the formula as a dynamic-array formula over H1
  - tavro file     the test-hook module's recalc_package on the package written without values
                   (the file read into the model and recalculated); the time is its excess over
                   the same call on the data-only package
  - evaluate       tavro.evaluate(formula, context) with the five columns as a context of
                   ROWS*5 cells; the time is its excess over evaluate("=1", same context)
  - LibreOffice    soffice --headless --convert-to xlsx of the package written without values,
                   recalculated on load ("recalculate on load: always", a private profile warmed
                   up first); "LO" is the soffice process's time, start-up included; "LO-start" subtracts
                   an empty workbook's run (start-up and shut-down); "LO-load" subtracts the
                   data-only workbook's run (start-up, reading and writing the 100,000 rows), so
                   it approximates the formula's own cost

LibreOffice's values are read back from its package with openpyxl; every engine's value must
agree with it (relative 1e-9); where LibreOffice is stopped or skipped the tavro engines are
compared with each other. A last line times all idioms in one workbook, except those whose work
grows with the square of the rows. A run over REPEAT's first 5 s is not repeated.

Environment: BENCH_ROWS (default 100000), BENCH_REPEAT (default 3), BENCH_LO (default 1; 0
skips LibreOffice), BENCH_LO_TIMEOUT (seconds, default 300), BENCH_EVALUATE (default 1; 0 skips
evaluate).
"""
import datetime
import io
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "fixtures" / "recalc"))

ROWS = int(os.environ.get("BENCH_ROWS", "100000"))
REPEAT = int(os.environ.get("BENCH_REPEAT", "3"))
WITH_LO = os.environ.get("BENCH_LO", "1") == "1" and shutil.which("soffice") is not None
LO_TIMEOUT = float(os.environ.get("BENCH_LO_TIMEOUT", "300"))
WITH_QUADRATIC = os.environ.get("BENCH_QUADRATIC", "1") == "1"
WITH_EVALUATE = os.environ.get("BENCH_EVALUATE", "1") == "1"
N = ROWS

REGIONS = ["East", "West", "North", "South", "East", "West", "Central"]
PRODUCTS = ["apple pie", "banana", "cherry tart", "kiwi", "mango lassi", "orange", "pear",
            "pineapple", "plantain", "fig"]
EPOCH = datetime.date(1899, 12, 30)
FIRST_DAY = datetime.date(2024, 1, 1)

IDIOMS = {
    "count texts holding 'an'": f'=SUMPRODUCT(--ISNUMBER(SEARCH("an",C1:C{N})))',
    "sum where region": f'=SUMPRODUCT((B1:B{N}="East")*E1:E{N})',
    "SUM(IF()) region": f'=SUM(IF(B1:B{N}="East",E1:E{N}))',
    "MAX(IF()) region": f'=MAX(IF(B1:B{N}="West",E1:E{N}))',
    "MIN(IF()) two criteria": f'=MIN(IF((B1:B{N}="East")*(A1:A{N}>5),E1:E{N}))',
    "INDEX/MATCH two criteria": f'=INDEX(E1:E{N},MATCH(1,(B1:B{N}="North")*(A1:A{N}=7),0))',
    "FREQUENCY bin": f"=INDEX(FREQUENCY(A1:A{N},{{2,4,6,8}}),3)",
    "SUM(--(LEN()>5))": f"=SUM(--(LEN(C1:C{N})>5))",
    "sum where MONTH()=3": f"=SUMPRODUCT((MONTH(D1:D{N})=3)*E1:E{N})",
    "COUNT(IF()) amount": f"=COUNT(IF(E1:E{N}>100,E1:E{N}))",
    "region and YEAR()": f'=SUMPRODUCT((B1:B{N}="South")*(YEAR(D1:D{N})=2025)*E1:E{N})',
    "AVERAGE(IF(LEFT()))": f'=AVERAGE(IF(LEFT(C1:C{N},1)="p",E1:E{N}))',
    "weekend amounts": f"=SUMPRODUCT(E1:E{N},--(WEEKDAY(D1:D{N},2)>5))",
    "distinct regions": f"=SUMPRODUCT(1/COUNTIF(B1:B{N},B1:B{N}))",
}
# Idioms whose naive work grows with the square of the rows (every row counted against every row,
# as LibreOffice counts them; tavro answers each distinct criterion once): timed alone, left out of
# the all-in-one book.
QUADRATIC = {"distinct regions"}


def data_rows():
    rows = []
    for r in range(1, ROWS + 1):
        day = FIRST_DAY + datetime.timedelta(days=r * 13 % 731)
        rows.append([r * 37 % 10 + 1, REGIONS[r * 3 % len(REGIONS)], PRODUCTS[r * 11 % len(PRODUCTS)],
                     day, round(1 + (r * 53 % 997) / 4, 2)])
    return rows


def sheets(rows, formulas, kind="array"):
    cells = {}
    for i, f in enumerate(formulas):
        cells[(i, 7)] = {"text": f, "kind": kind, "ref": f"H{i + 1}"}
    return [{"name": "Data", "rows": rows, "formulas": cells}]


def best(fn):
    times, out = [], None
    for _ in range(REPEAT):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
        if times[-1] > 5:  # a slow run is not repeated: its noise is small beside it
            break
    return min(times), out


def number(x):
    if isinstance(x, bool) or x is None or isinstance(x, str):
        return x
    try:
        return float(x)
    except (TypeError, ValueError):
        return x


def same(a, b):
    a, b = number(a), number(b)
    if isinstance(a, float) and isinstance(b, float):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
    return a == b


def h_values(data_or_path, count):
    """Column H's first `count` cached values, read with openpyxl."""
    import openpyxl
    src = data_or_path if isinstance(data_or_path, pathlib.Path) else io.BytesIO(data_or_path)
    ws = openpyxl.load_workbook(src, data_only=True, read_only=True)["Data"]
    return [row[0] for row in ws.iter_rows(min_row=1, max_row=count, min_col=8, max_col=8, values_only=True)]


def context_of(rows):
    ctx = {}
    for r, row in enumerate(rows, start=1):
        for c, v in zip("ABCDE", row):
            ctx[f"{c}{r}"] = float((v - EPOCH).days) if isinstance(v, datetime.date) else v
    return ctx


def convert_within(src, profile, outdir):
    """LibreOffice converts src as make_recalc_oracle.convert does, stopped after LO_TIMEOUT."""
    p = subprocess.Popen(["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless", "--convert-to",
                          "xlsx", "--outdir", str(outdir), str(src)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        p.wait(timeout=LO_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)  # the soffice tree this call started, nothing else
        p.wait()
        raise
    return outdir / src.name


def main():
    import tavro
    import _tavro_testhooks as hooks
    rows = data_rows()
    tmp = pathlib.Path(tempfile.mkdtemp())
    print(f"{len(IDIOMS)} idioms over {ROWS:,} rows, best of {REPEAT} runs; the machine may be shared")

    base = sheets(rows, [])
    data_only = tavro.write_excel_turbo_bytes(base)
    ctx = context_of(rows) if WITH_EVALUATE else None
    eval_base = best(lambda: tavro.evaluate("=1", ctx))[0] if WITH_EVALUATE else 0.0

    profile = lo_empty = lo_data = None
    if WITH_LO:
        from make_recalc_oracle import convert, make_profile
        profile = make_profile(tmp / "lo-profile")
        empty = tmp / "empty.xlsx"
        empty.write_bytes(tavro.write_excel_turbo_bytes([{"name": "Data", "rows": [[1]]}]))
        convert(empty, profile, tmp / "warm")  # the first start fills the profile
        lo_empty, _ = best(lambda: convert(empty, profile, tmp / "warm"))
        data_path = tmp / "data.xlsx"
        data_path.write_bytes(data_only)
        lo_data, _ = best(lambda: convert(data_path, profile, tmp / "warm"))
        print(f"LibreOffice: empty workbook {lo_empty:.2f} s, data-only workbook {lo_data:.2f} s")
    if WITH_EVALUATE:
        print(f"tavro: evaluate('=1') with the {ROWS * 5:,}-cell context {eval_base:.3f} s")

    head = f"{'idiom':26s}{'write s':>8s}{'dyn s':>8s}{'file s':>8s}{'eval s':>8s}"
    if WITH_LO:
        head += f"{'LO s':>8s}{'LO-start':>9s}{'LO-load':>8s}"
    print("\n" + head + "  agreement")
    disagreements = []

    def run(name, formulas):
        book = sheets(rows, formulas)
        t_plain, _ = best(lambda: tavro.write_excel_turbo_bytes(book))
        t_write, written = best(lambda: tavro.write_excel_turbo_bytes(book, recalculate=True))
        dyn = sheets(rows, formulas, "dynamic_array")
        t_dyn, written_dyn = best(lambda: tavro.write_excel_turbo_bytes(dyn, recalculate=True))
        bare = tavro.write_excel_turbo_bytes(book)
        t_file, recalced = best(lambda: hooks.recalc_package(bare))
        file_base, _ = best(lambda: hooks.recalc_package(data_only))
        cells = recalced["sheets"][0][1]
        got = {"write": h_values(written, len(formulas)), "dyn": h_values(written_dyn, len(formulas)),
               "file": [cells.get((i, 7)) for i in range(len(formulas))]}
        line = (f"{name:26s}{t_write - t_plain:8.3f}{t_dyn - t_plain:8.3f}"
                f"{t_file - file_base:8.3f}")
        if WITH_EVALUATE and len(formulas) == 1:
            t_eval, value = best(lambda: tavro.evaluate(formulas[0], ctx))
            got["evaluate"] = [value]
            line += f"{t_eval - eval_base:8.3f}"
        else:
            line += f"{'':>8s}"
        want = None
        if WITH_LO:
            src = tmp / "book.xlsx"
            src.write_bytes(bare)
            try:
                lo, out = best(lambda: convert_within(src, profile, tmp / "out"))
                want = h_values(out, len(formulas))
                line += f"{lo:8.2f}{lo - lo_empty:9.2f}{lo - lo_data:8.2f}"
            except subprocess.TimeoutExpired:
                line += f"{'>' + format(LO_TIMEOUT, '.0f'):>8s}{'':>17s}"
        ref = want if want is not None else got["write"]
        bad = [(engine, i, vals[i], ref[i]) for engine, vals in got.items() for i in range(len(formulas))
               if not same(vals[i], ref[i])]
        line += "  " + ("" if want is not None else "(tavro only) ")
        line += ("agree" if not bad else "DISAGREE: " + ", ".join(sorted({b[0] for b in bad})))
        line += f" ({number(ref[0])!r})" if len(formulas) == 1 else ""
        disagreements.extend((name, formulas[i], engine, v, r) for engine, i, v, r in bad)
        print(line, flush=True)

    for name, formula in IDIOMS.items():
        if WITH_QUADRATIC or name not in QUADRATIC:
            run(name, [formula])
    run("all but quadratic, 1 book", [f for name, f in IDIOMS.items() if name not in QUADRATIC])
    for name, formula, engine, v, r in disagreements:
        print(f"disagreement: {name}: {formula}: {engine} {v!r}, reference {r!r}")
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
