"""Functions answering as Excel does where they used to differ: each case through evaluate and
through recalculation of a written workbook read back with openpyxl. Values are Excel's
documented answers or the values Excel saved for the same formulas."""
import io
import math

import openpyxl
import pytest

import tavro

GRID = {"A1": 1, "B1": 2, "A2": 3, "B2": None, "C1": "#N/A", "C2": 5, "C3": "#N/A", "D1": "x"}

CASES = [
    # Holidays as an array constant count every one; date texts written in the formula are dates.
    ("=NETWORKDAYS.INTL(DATE(2006,1,1),DATE(2006,1,31),1,{38719,38733})", 20.0),
    ("=NETWORKDAYS(DATE(2006,1,1),DATE(2006,1,31),{38719,38733})", 20.0),
    ('=NETWORKDAYS.INTL(DATE(2006,1,1),DATE(2006,1,31),1,{"2006-01-02","2006-01-16"})', 20.0),
    ("=WORKDAY(DATE(2006,1,1),1,{38719,38733})", 38720.0),
    ('=NETWORKDAYS.INTL(DATE(2006,1,1),DATE(2006,1,31),"1111111")', 0.0),
    ("=WORKDAY.INTL(DATE(2012,1,1),30,0)", "#NUM!"),
    ('=WORKDAY.INTL(DATE(2012,1,1),30,"1111111")', "#VALUE!"),
    ("=YEARFRAC(DATE(2008,1,1),DATE(2008,2,1),1)", 31 / 366),
    ("=LINEST({2,4,6},{1,2,3},FALSE)", [[2.0, 0.0]]),
    ("=MDETERM(A1:B2)", "#VALUE!"),
    ("=MMULT(A1:B2,{1;1})", "#VALUE!"),
    ("=MINVERSE(A1:B2)", "#VALUE!"),
    ("=INDEX(A1:B2,2)", "#REF!"),
    ("=INDEX(A1:B2,0)", "#REF!"),
    ("=INDEX(A1:B2,-1)", "#VALUE!"),
    ("=INDEX(A1:A2,2)", 3.0),
    ('=ADDRESS(1,1,1,TRUE,"[Book1]Sheet1")', "[Book1]Sheet1!$A$1"),
    ('=ADDRESS(1,1,1,TRUE,"[Book 1]Sheet 1")', "'[Book 1]Sheet 1'!$A$1"),
    ("=COUNTIF(C1:C3,C1)", 2.0),
    ("=COUNTIF(C1:C3,#N/A)", 2.0),
    ("=DEVSQ(D1)", "#NUM!"),
    ("=SUMX2PY2({1,2;3,4},{1,2,3,4})", 60.0),
    ("=SUMX2MY2({1,2,3},{1,2})", "#N/A"),
    ("=SUMX2MY2(E1:E2,F1:F2)", "#DIV/0!"),
    ("=T.DIST.RT(-1,10)", 1 - 0.17044656615103004),
    ("=PMT(0.1,0,100)", "#NUM!"),
    ("=NPV(-1,1,2)", "#DIV/0!"),
    ('=IMDIV("1+i",0)', "#NUM!"),
    ("=CONFIDENCE.T(0.05,1,1)", "#DIV/0!"),
    ("=AGGREGATE(1,6,{1,2,3}/{1,0,1})", "#VALUE!"),
    ("=AGGREGATE(14,6,{1,2,3}/{1,0,1},1)", 3.0),
    ("=AGGREGATE(9,4,A1:B2)", 6.0),
]


def same(got, want):
    if isinstance(want, float) and isinstance(got, (int, float)) and not isinstance(got, bool):
        return math.isclose(got, want, rel_tol=1e-9)
    return got == want


@pytest.mark.parametrize(("formula", "want"), CASES)
def test_evaluate(formula, want):
    assert same(tavro.evaluate(formula, GRID), want)


@pytest.fixture(scope="module")
def recalculated():
    rows = [[GRID.get(f"{c}{r}") for c in "ABCD"] for r in (1, 2, 3)]
    formulas = {(i, 6): f for i, (f, want) in enumerate(CASES) if not isinstance(want, list)}
    data = tavro.write_excel_turbo_bytes([{"name": "Sheet1", "rows": rows, "formulas": formulas}], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Sheet1"]
    return {f: ws.cell(row=i + 1, column=7).value for (i, _), f in formulas.items()}


@pytest.mark.parametrize(("formula", "want"), [c for c in CASES if not isinstance(c[1], list)])
def test_recalculated(recalculated, formula, want):
    assert same(recalculated[formula], want)


def test_a_name_beside_the_range_operator_is_its_reference():
    context = {"A1": 1, "A2": 4, "B2": 2, "pineapple": "=A1"}
    assert tavro.evaluate("=SUM(pineapple:B2)", context) == 7.0
    assert tavro.evaluate("=SUM(B2:pineapple)", context) == 7.0


def test_datevalue_without_a_year_takes_the_current_year():
    assert tavro.evaluate('=DATEVALUE("5-Jul")=DATE(YEAR(TODAY()),7,5)') is True
    assert tavro.evaluate('=DATEVALUE("Jul 5")=DATE(YEAR(TODAY()),7,5)') is True
    assert tavro.evaluate('=DATEVALUE("7")') == "#VALUE!"


# The database functions over a small table, as Excel saved them for the same layouts: an
# escaped wildcard, a text criterion that reads as a number, a number criterion beside a text
# that reads as one, an empty-text or space criterion, an error criterion, a nameless criteria
# column, and DGET over records whose field is blank.
DB = {
    "A1": "Index", "B1": "Value", "A2": "a", "B2": "cap~", "A3": "b", "A4": "c", "B4": "cap*",
    "A5": "d", "B5": " ", "A6": "e", "B6": "#VALUE!", "A7": "f", "B7": 1, "A8": "g", "B8": "2",
    "D1": "Value", "D2": "=cap~*",
    "E1": "Value", "E2": "1",
    "F1": "Value", "F2": 2,
    "G1": "Index", "G2": "b", "H1": "Value", "H2": "",
    "I1": "Value", "I2": " ",
    "J1": "Value", "J2": "#VALUE!",
    "K1": "Index", "K2": "a", "L1": None, "L2": "x",
    "M1": "Index", "M2": "a", "N1": None, "N2": None,
    "O1": "Index", "O2": "b",
    "P1": "Index", "P2": "*",
}
DB_CASES = [
    ("=DGET(A1:B8,1,D1:D2)", "c"),
    ("=DGET(A1:B8,1,E1:E2)", "f"),
    ("=DGET(A1:B8,1,F1:F2)", "g"),
    ("=DGET(A1:B8,1,G1:H2)", "#VALUE!"),   # b's Value is blank: no text there
    ("=DCOUNTA(A1:B8,1,H1:H2)", 4.0),      # the empty text begins every text
    ("=DGET(A1:B8,1,I1:I2)", "d"),
    ("=DGET(A1:B8,1,J1:J2)", "e"),
    ("=DGET(A1:B8,1,K1:L2)", "#VALUE!"),   # a criterion under no field name
    ("=DGET(A1:B8,1,M1:N2)", "a"),         # a nameless column left empty is no criterion
    ("=DGET(A1:B8,2,O1:O2)", "#VALUE!"),   # the one record's field is blank
    ("=DGET(A1:B8,2,P1:P2)", "#NUM!"),     # several records with something in the field
]


@pytest.mark.parametrize(("formula", "want"), DB_CASES)
def test_database_criteria_evaluate(formula, want):
    assert tavro.evaluate(formula, DB) == want


def test_database_criteria_recalculated():
    rows = [[DB.get(f"{c}{r}") for c in "ABCDEFGHIJKLMNOP"] for r in range(1, 9)]
    formulas = {(i, 16): f for i, (f, _) in enumerate(DB_CASES)}
    sheet = {"name": "Sheet1", "rows": rows, "formulas": formulas}
    data = tavro.write_excel_turbo_bytes([sheet], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Sheet1"]
    got = [ws.cell(row=i + 1, column=17).value for i in range(len(DB_CASES))]
    assert got == [want for _, want in DB_CASES]


# TREND over the grid of Excel's regression test workbook: y's and x's of several columns paired
# cell by cell, new x's of any shape for one variable. Excel's saved values of the first fitted
# value (INDEX(...,1,1) of what a legacy cell shows).
TREND_GRID = {f"{c}{r}": v for r, row in enumerate([
    [12, 24, 5, 2], [213, 24, 45, 32], [4, 654, 1, 34], [23423, 234, 45, 34], [423, 567, 4, 32423],
    [423, 57, 23, 42], [532, 324, 3, 44], [2342, 234, 4, 1], [323, 234, 5, 2]], 2) for c, v in zip("FGHI", row)}
TREND_CASES = [
    ("=INDEX(TREND(F2:F10,G2:G10),1,1)", 3477.647388251663),
    ("=INDEX(TREND(F2:G10,H2:I10),1,1)", 1733.5836943463771),
    ("=INDEX(TREND(F2:G3,F4:G5,F6:G7),1,1)", 21.024723555370826),
    ("=INDEX(TREND(F2:I5,F6:I9),1,1)", 1554.4686347554757),
    ("=INDEX(TREND(F2:H3,F4:H5,G8:H10),1,1)", 23.11943086501971),
    ("=ROUND(INDEX(TREND(F2:G10,H2:I10,F2:H7),1,1),6)", 1733.335599),
    ("=INDEX(TREND(F2:F10,G2:G10,H2:I2),1,1)", 3509.7038973298645),
]


@pytest.mark.parametrize(("formula", "want"), TREND_CASES)
def test_trend_evaluate(formula, want):
    assert math.isclose(tavro.evaluate(formula, TREND_GRID), want, rel_tol=1e-9)


def test_trend_recalculated():
    rows = [[None] * 9 for _ in range(10)]
    for key, v in TREND_GRID.items():
        rows[int(key[1:]) - 1][ord(key[0]) - ord("A")] = v
    formulas = {(i, 10): f for i, (f, _) in enumerate(TREND_CASES)}
    data = tavro.write_excel_turbo_bytes([{"name": "S", "rows": rows, "formulas": formulas}], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]
    for i, (f, want) in enumerate(TREND_CASES):
        assert math.isclose(ws.cell(row=i + 1, column=11).value, want, rel_tol=1e-9), f
