#!/usr/bin/env python3
"""Build the oracle table of the financial functions.

Two sources:
  - "libreoffice": the formula is written into a workbook, LibreOffice (headless, recalculating
    on load) computes it, and the value is read back with openpyxl (the workbook, the
    recalculation and the read-back are those of make_logic_info_db.py). Coupon dates, bonds,
    depreciation, DOLLARDE/DOLLARFR and the odd-period bonds are asked over month ends and
    28/29 February, day-count bases 0-4 and frequencies 1, 2 and 4.
  - "numpy-financial": pv, fv, pmt, ipmt, ppmt, nper, rate, irr, mirr and npv of the
    numpy-financial package (its npv discounts the first flow at t = 0, so the table shifts it:
    NPV(r, v1..vn) = npf.npv(r, [0, v1..vn])).
  - "decided": where LibreOffice departs from the behaviour chosen for this engine (PICKS, with
    the reason and LibreOffice's answer kept beside it).

Run:  python tests/oracles/make_financial_oracle.py   (needs soffice, xlsxwriter, openpyxl,
numpy-financial)
"""
from __future__ import annotations

import json
import math
import shutil
import sys
import tempfile
from datetime import date
from pathlib import Path

import numpy_financial as npf

sys.path.insert(0, str(Path(__file__).resolve().parent))
import make_logic_info_db as lib  # noqa: E402
from make_logic_info_db import E, N  # noqa: E402

OUT = lib.HERE / "financial_oracle.json"
lib.FIXTURE = {}
lib.CASES = []
LO_CASES: list[str] = []
NPF_ROWS: list[dict] = []
PICKS: dict[str, tuple[dict, str]] = {}


def lo(formula):
    if formula not in LO_CASES:
        LO_CASES.append(formula)
        lib.case(formula)


def npf_row(formula, value):
    value = float(value)
    expected = N(value) if math.isfinite(value) else E("#NUM!")  # no root: nan in numpy-financial
    NPF_ROWS.append({"formula": formula, "expected": expected, "source": "numpy-financial"})


def d(y, m, day):
    return f"DATE({y},{m},{day})"


# --- coupon dates and bonds: month ends and 28/29 February x bases x frequencies ---------------
PAIRS = [
    (date(2024, 9, 15), date(2030, 8, 31)),   # month-end maturity, settlement mid-month
    (date(2024, 2, 29), date(2030, 8, 31)),
    (date(2023, 2, 28), date(2026, 8, 31)),
    (date(2024, 1, 31), date(2027, 2, 28)),
    (date(2023, 11, 30), date(2028, 2, 29)),
    (date(2024, 3, 31), date(2029, 5, 31)),
    (date(2023, 6, 30), date(2025, 12, 31)),
    (date(2024, 2, 28), date(2034, 8, 30)),
    (date(2023, 12, 31), date(2024, 2, 29)),
    (date(2024, 5, 15), date(2025, 5, 15)),   # settlement on a coupon date
    (date(2023, 8, 30), date(2033, 2, 28)),
]
BASES = [0, 1, 2, 3, 4]
FREQS = [1, 2, 4]

for s, m in PAIRS:
    S, M = d(s.year, s.month, s.day), d(m.year, m.month, m.day)
    for f in FREQS:
        for name in ("COUPNCD", "COUPPCD", "COUPNUM"):
            lo(f"={name}({S},{M},{f})")
        for b in BASES:
            for name in ("COUPDAYS", "COUPDAYBS", "COUPDAYSNC"):
                lo(f"={name}({S},{M},{f},{b})")
            lo(f"=PRICE({S},{M},0.0575,0.065,100,{f},{b})")
            lo(f"=DURATION({S},{M},0.06,0.07,{f},{b})")
            lo(f"=MDURATION({S},{M},0.06,0.07,{f},{b})")
            lo(f"=YIELD({S},{M},0.05,97.5,100,{f},{b})")

for b in BASES:
    lo(f"=ACCRINTM({d(2023,2,28)},{d(2024,2,29)},0.05,1000,{b})")
    for s, m in PAIRS[:6]:
        S, M = d(s.year, s.month, s.day), d(m.year, m.month, m.day)
        lo(f"=DISC({S},{M},97.25,100,{b})")
        lo(f"=PRICEDISC({S},{M},0.0525,100,{b})")
        lo(f"=YIELDDISC({S},{M},97.25,100,{b})")
        lo(f"=INTRATE({S},{M},1000000,1014420,{b})")
        lo(f"=RECEIVED({S},{M},1000000,0.0575,{b})")
        lo(f"=PRICEMAT({S},{M},{d(2023,1,31)},0.061,0.061,{b})")
        lo(f"=YIELDMAT({S},{M},{d(2023,1,31)},0.0625,100.0123,{b})")
    for f in FREQS:
        lo(f"=ACCRINT({d(2008,3,1)},{d(2008,8,31)},{d(2008,5,1)},0.1,1000,{f},{b})")
        lo(f"=ACCRINT({d(2024,2,29)},{d(2024,8,31)},{d(2024,6,30)},0.05,100,{f},{b})")

for s, m, x in [((2008, 3, 31), (2008, 6, 1), 0.0914), ((2024, 2, 29), (2024, 8, 31), 0.05),
                ((2023, 1, 31), (2023, 12, 31), 0.045), ((2024, 1, 1), (2024, 12, 31), 0.03)]:
    lo(f"=TBILLPRICE({d(*s)},{d(*m)},{x})")
    lo(f"=TBILLYIELD({d(*s)},{d(*m)},98.45)")
    lo(f"=TBILLEQ({d(*s)},{d(*m)},{x})")

# --- odd-period bonds ---------------------------------------------------------------------------
ODDF = [
    # settlement, maturity, issue, first coupon
    ((2008, 11, 11), (2021, 3, 1), (2008, 10, 15), (2009, 3, 1)),    # short first period
    ((2024, 1, 15), (2030, 8, 31), (2023, 6, 10), (2024, 2, 29)),     # long, month-end lattice
    ((2023, 3, 1), (2027, 6, 30), (2022, 12, 1), (2023, 12, 31)),     # long, several quasi-periods
    ((2024, 3, 10), (2029, 9, 15), (2024, 2, 1), (2024, 9, 15)),
]
for s, m, i, fc in ODDF:
    for f in FREQS:
        for b in BASES:
            args = f"{d(*s)},{d(*m)},{d(*i)},{d(*fc)}"
            lo(f"=ODDFPRICE({args},0.0785,0.0625,100,{f},{b})")
            lo(f"=ODDFYIELD({args},0.0575,84.5,100,{f},{b})")
ODDL = [
    ((2008, 2, 7), (2008, 6, 15), (2007, 10, 15)),
    ((2024, 1, 31), (2024, 8, 31), (2023, 11, 30)),
    ((2024, 3, 1), (2025, 2, 28), (2023, 12, 31)),
]
for s, m, li in ODDL:
    for f in FREQS:
        for b in BASES:
            args = f"{d(*s)},{d(*m)},{d(*li)}"
            lo(f"=ODDLPRICE({args},0.0375,0.0405,100,{f},{b})")
            lo(f"=ODDLYIELD({args},0.0375,99.875,100,{f},{b})")

# --- depreciation ---------------------------------------------------------------------------
for cost, salvage, life in [(1000, 100, 5), (10000, 1000, 7.5), (2400, 300, 10), (500, 0, 3)]:
    for per in (1, 2, 3, life, int(life) + 1, int(life) + 2):
        lo(f"=DB({cost},{salvage},{life},{per})")
        lo(f"=DB({cost},{salvage},{life},{per},7)")
        if per <= life:
            lo(f"=DDB({cost},{salvage},{life},{per})")
            lo(f"=DDB({cost},{salvage},{life},{per},1.5)")
            lo(f"=SYD({cost},{salvage},{life},{per})")
    lo(f"=SLN({cost},{salvage},{life})")
    for start, end in [(0, 1), (0, 0.5), (1, 2), (0.5, 2.5), (2, life), (0, life), (1.25, 3.75)]:
        lo(f"=VDB({cost},{salvage},{life},{start},{end})")
        lo(f"=VDB({cost},{salvage},{life},{start},{end},1.5,TRUE)")
        lo(f"=VDB({cost},{salvage},{life},{start},{end},3)")
lo("=DB(1000000,100000,6,1,7)")
lo("=AMORLINC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1,0.15,1)")
for b in (0, 1, 3, 4):
    for per in (0, 1, 5, 7, 8):
        lo(f"=AMORLINC(2400,DATE(2024,2,29),DATE(2024,12,31),300,{per},0.15,{b})")

# --- fractional dollars -----------------------------------------------------------------------
for x, f in [(1.02, 16), (1.1, 8), (-1.02, 16), (1.125, 8), (1.1, 32), (2.5, 1), (0.7, 10), (12.31, 100),
             (1.9, 9), (-3.04, 8), (1.5, 3.9)]:
    lo(f"=DOLLARDE({x},{f})")
    lo(f"=DOLLARFR({x},{f})")

# --- annuity conversions and cumulative sums --------------------------------------------------
for rate, nper, pv, start, end, t in [(0.01, 12, 1000, 1, 12, 0), (0.01, 12, 1000, 3, 12, 1),
                                      (0.09 / 12, 360, 125000, 13, 24, 0), (0.09 / 12, 360, 125000, 1, 1, 1),
                                      (0.05, 10, 1000, 2, 2, 1), (0.05, 10.5, 1000, 1, 10, 0)]:
    lo(f"=CUMIPMT({rate},{nper},{pv},{start},{end},{t})")
    lo(f"=CUMPRINC({rate},{nper},{pv},{start},{end},{t})")
for x, n in [(0.0525, 4), (0.1, 12), (0.1, 1), (0.08, 2.9)]:
    lo(f"=EFFECT({x},{n})")
    lo(f"=NOMINAL({x},{n})")
lo("=RRI(96,10000,11000)")
lo("=PDURATION(0.025,2000,2200)")
lo("=ISPMT(0.1/12,1,36,8000000)")
lo("=FVSCHEDULE(1,{0.09,0.11,0.1})")
lo("=XNPV(0.09,{-10000,2750,4250,3250,2750},{39448,39508,39751,39859,39904})")
lo("=XIRR({-10000,2750,4250,3250,2750},{39448,39508,39751,39859,39904})")

# --- numpy-financial ---------------------------------------------------------------------------
for rate, nper, pmt, fv, t in [(0.08 / 12, 240, 500, 0, 0), (0.05, 10, -100, 50, 1), (0.0, 12, 10, 5, 0),
                                (0.015, 36.5, -250, 1000, 1), (-0.02, 8, 100, 0, 0)]:
    tt = "end" if t == 0 else "begin"
    npf_row(f"=PV({rate},{nper},{pmt},{fv},{t})", npf.pv(rate, nper, pmt, fv, tt))
    npf_row(f"=FV({rate},{nper},{pmt},{fv},{t})", npf.fv(rate, nper, pmt, fv, tt))
    npf_row(f"=PMT({rate},{nper},{pmt * 100},{fv},{t})", npf.pmt(rate, nper, pmt * 100, fv, tt))
for rate, per, nper, pv, fv, t in [(0.1 / 12, 1, 36, 8000, 0, 0), (0.1, 3, 3, 8000, 0, 0), (0.05, 7, 10, 1000, 200, 1),
                                   (0.0075, 25, 360, 200000, 0, 0), (0.03, 2, 5, -500, 100, 1)]:
    tt = "end" if t == 0 else "begin"
    npf_row(f"=IPMT({rate},{per},{nper},{pv},{fv},{t})", npf.ipmt(rate, per, nper, pv, fv, tt))
    npf_row(f"=PPMT({rate},{per},{nper},{pv},{fv},{t})", npf.ppmt(rate, per, nper, pv, fv, tt))
for rate, pmt, pv, fv, t in [(0.12 / 12, -100, -1000, 10000, 1), (0.05, -100, 1000, 0, 0), (0.01, -50, 1000, -100, 1)]:
    tt = "end" if t == 0 else "begin"
    npf_row(f"=NPER({rate},{pmt},{pv},{fv},{t})", npf.nper(rate, pmt, pv, fv, tt))
for nper, pmt, pv, fv, t in [(48, -200, 8000, 0, 0), (10, -100, 800, 0, 1), (12, 0, -1000, 1200, 0),
                             (360, -599.55, 100000, 0, 0)]:
    tt = "end" if t == 0 else "begin"
    npf_row(f"=RATE({nper},{pmt},{pv},{fv},{t})", npf.rate(nper, pmt, pv, fv, tt))
FLOWS = [[-70000, 12000, 15000, 18000, 21000, 26000], [-100, 39, 59, 55, 20], [-1000, 100, 100, 1100],
         [-120000, 39000, 30000, 21000, 37000, 46000], [100, -300, 250]]
for v in FLOWS:
    arr = "{" + ",".join(str(x) for x in v) + "}"
    npf_row(f"=IRR({arr})", npf.irr(v))
    npf_row(f"=MIRR({arr},0.1,0.12)", npf.mirr(v, 0.1, 0.12))
    npf_row(f"=NPV(0.08,{arr})", npf.npv(0.08, [0] + v))


# --- decisions ---------------------------------------------------------------------------------
def pick(formula, value, reason):
    assert formula not in PICKS, formula
    PICKS[formula] = (value, reason)


def main():
    if shutil.which("soffice") is None:
        sys.exit("soffice is needed")
    placed = lib.placed_cases()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        src = tmp / "cases.xlsx"
        lib.write_workbook(src, placed)
        results = lib.read_results(lib.run_libreoffice(src, tmp), placed)
    rows = []
    for (c, _, _), got in zip(placed, results):
        formula = c["formula"]
        if formula in PICKS:
            value, reason = PICKS[formula]
            rows.append({"formula": formula, "expected": value, "source": "decided", "reason": reason,
                         "libreoffice": got})
        elif got is not None:
            rows.append({"formula": formula, "expected": got, "source": "libreoffice"})
    rows.extend(NPF_ROWS)
    OUT.write_text(json.dumps({"rows": rows}, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    print(f"{len(rows)} rows written to {OUT.name}")


if __name__ == "__main__":
    main()
