"""Recalculation of formulas whose references show only when they run, run by hand (never in
CI): python bench/recalc_opaque_bench.py

A chain of CHAIN formulas down column A (A1 = 1), each reading the cell above, in four forms:

  - plain     A{r} =A{r-1}+1
  - OFFSET    A{r} =OFFSET(A{r-1},0,0)+1
  - INDEX     A{r} =INDEX(A{r-1}:A{r-1},1)+1
  - INDIRECT  A{r} =INDIRECT("A{r-1}")+1    (the text shows no reference; the cells' own
                                             order happens to be right)
  - INDIRECT up  the chain runs upwards: A{CHAIN} = 1, A{r} =INDIRECT("A{r+1}")+1, so the
                 cells' order is wrong for every formula: what they read orders them for a
                 second pass

  - tavro        write_excel_turbo_bytes(..., recalculate=True); the time is the call's excess
                 over the same call without recalculation (best of REPEAT)
  - LibreOffice  soffice --headless --convert-to xlsx of the package written by us without
                 cached values, recalculated on load in a private profile (warmed up first);
                 the time is the soffice process's, start-up included

Each form's ratio to the plain chain is printed; the chain's end must be CHAIN in every form.

Environment: BENCH_CHAIN (default 100000), BENCH_REPEAT (default 3), BENCH_LO (default 1; 0
skips LibreOffice).
"""
import io
import os
import pathlib
import shutil
import sys
import tempfile
import time
import zipfile
import re

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "fixtures" / "recalc"))

CHAIN = int(os.environ.get("BENCH_CHAIN", "100000"))
REPEAT = int(os.environ.get("BENCH_REPEAT", "3"))
WITH_LO = os.environ.get("BENCH_LO", "1") == "1" and shutil.which("soffice") is not None
FORMS = {
    "plain": "=A{p}+1",
    "OFFSET": "=OFFSET(A{p},0,0)+1",
    "INDEX": "=INDEX(A{p}:A{p},1)+1",
    "INDIRECT": '=INDIRECT("A{p}")+1',
    "INDIRECT up": '=INDIRECT("A{n}")+1',
}


def sheets(form):
    if form.endswith("up"):
        formulas = {(r - 1, 0): FORMS[form].format(n=r + 1) for r in range(1, CHAIN)}
        return [{"name": "S", "rows": [[None]] * (CHAIN - 1) + [[1]], "formulas": formulas}]
    formulas = {(r - 1, 0): FORMS[form].format(p=r - 1) for r in range(2, CHAIN + 1)}
    return [{"name": "S", "rows": [[1]], "formulas": formulas}]


def last_value(data, form):
    xml = zipfile.ZipFile(io.BytesIO(data)).read("xl/worksheets/sheet1.xml").decode()
    last = 1 if form.endswith("up") else CHAIN
    found = re.search(rf'<c r="A{last}"[^>]*>.*?<v>([^<]*)</v>', xml)
    return float(found.group(1)) if found else None


def best(fn):
    times = []
    out = None
    for _ in range(REPEAT):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return min(times), out


def main():
    import tavro
    print(f"chain of {CHAIN:,} formulas, best of {REPEAT}")
    print(f"{'form':12s} {'recalc s':>9s} {'x plain':>8s}" + (f" {'LibreOffice s':>14s} {'x plain':>8s}" if WITH_LO else ""))
    profile = None
    tmp = pathlib.Path(tempfile.mkdtemp())
    if WITH_LO:
        from make_recalc_oracle import convert, make_profile
        profile = make_profile(tmp / "lo-profile")
        warm = tmp / "warm.xlsx"
        warm.write_bytes(tavro.write_excel_turbo_bytes([{"name": "S", "rows": [[1]]}]))
        convert(warm, profile, tmp / "warm-out")
    plain = plain_lo = None
    for form in FORMS:
        s = sheets(form)
        write, _ = best(lambda: tavro.write_excel_turbo_bytes(s))
        full, data = best(lambda: tavro.write_excel_turbo_bytes(s, recalculate=True))
        assert last_value(data, form) == CHAIN, (form, last_value(data, form))
        recalc = full - write
        plain = plain or recalc
        line = f"{form:12s} {recalc:9.3f} {recalc / plain:8.2f}"
        if WITH_LO:
            src = tmp / f"{form}.xlsx"
            src.write_bytes(tavro.write_excel_turbo_bytes(s))
            t = time.perf_counter()
            convert(src, profile, tmp / f"out-{form}")
            lo = time.perf_counter() - t
            plain_lo = plain_lo or lo
            line += f" {lo:14.3f} {lo / plain_lo:8.2f}"
        print(line, flush=True)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
