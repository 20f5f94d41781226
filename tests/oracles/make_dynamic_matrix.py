#!/usr/bin/env python3
"""Build the oracle table of the matrix and pairwise-array functions and of the dynamic-array
functions.

Three sources, each row saying which:
  - the matrix functions (SUMPRODUCT, SUMX2MY2, SUMX2PY2, SUMXMY2, MMULT, MDETERM, MINVERSE,
    TRANSPOSE, MUNIT) are asked of LibreOffice and Gnumeric over one fixture grid, with the
    workbook round trip of make_logic_info_db.py: "both" where they agree, a named program or
    "decided" (with the reason) where they differ from each other or from Excel's documented
    behaviour;
  - "documented": the examples of the spreadsheet application's documentation of the
    dynamic-array functions, with the values it shows (neither LibreOffice 7.4 nor Gnumeric has
    these functions);
  - "model": further dynamic-array formulas, their values computed by the reference model in
    dynamic_model.py beside this script.

Run:  python tests/oracles/make_dynamic_matrix.py   (needs soffice, ssconvert, xlsxwriter, openpyxl)
"""
from __future__ import annotations

import json
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import dynamic_model as dm  # noqa: E402
import make_logic_info_db as rt  # noqa: E402  (workbook round trip through both programs)

OUT = HERE / "dynamic_matrix.json"
N, T, B, E, EMPTY = rt.N, rt.T, rt.B, rt.E, rt.EMPTY

# --- the fixture grid ------------------------------------------------------------------------
FIXTURE = {
    # vectors with a Bool, a number as text, a text, an error, a blank (B4 is never written)
    "A1": 1, "A2": True, "A3": 3,
    "B1": 4, "B2": 5, "B3": 6,
    "C1": 1, "C2": "5", "C3": 2,
    "D1": "t", "D2": 2, "D3": 7,
    "F1": "#N/A", "F2": 1, "F3": 2,
    # matrices: a 3 x 3, a permutation, a singular 2 x 2, one with a blank (H5) and one with text
    "E5": 2, "F5": 0, "G5": 1, "E6": 1, "F6": 3, "G6": 2, "E7": 1, "F7": 1, "G7": 2,
    "E9": 0, "F9": 1, "E10": 1, "F10": 0,
    "E12": 1, "F12": 2, "E13": 2, "F13": 4,
    "G9": 1, "G10": 2,
    "I5": 1, "I6": "x",
    # the dynamic-array examples' data
    "A20": "Fred", "B20": 3, "A21": "amy", "B21": 1, "A22": "Bob", "B22": 2, "A23": "amy", "B23": 1,
    "A24": "Carl", "B24": 5,
}

CASES: list[dict] = []


def case(formula, shape=None):
    CASES.append(dict(formula=formula, shape=shape, hand=None, reason=None))


# --- matrix and pairwise functions: asked of both programs ------------------------------------
for f in ["=SUMPRODUCT(A1:A3,B1:B3)", "=SUMPRODUCT(C1:C3,B1:B3)", "=SUMPRODUCT(A1:A3,B1:B2)",
          "=SUMPRODUCT(3,4)", "=SUMPRODUCT(B1:B3)", "=SUMPRODUCT(F1:F3,B1:B3)", "=SUMPRODUCT(B1:B3*2)",
          "=SUMPRODUCT({1,2;3,4},{5,6;7,8})", "=SUMPRODUCT(D1:D3,B1:B3)", "=SUMPRODUCT((B1:B3>4)*B1:B3)"]:
    case(f)
for fn in ["SUMX2MY2", "SUMX2PY2", "SUMXMY2"]:
    for args in ["B1:B3,C1:C3", "D1:D3,B1:B3", "D1:D3,F1:F3", "B1:B3,E5:E7", "{1,2,3},{4,5,6}",
                 "B1:B3,B1:B2", "A1:A3,B1:B3", "B1:B3,G9:G11"]:
        case(f"={fn}({args})")
for f, shape in [("=MMULT(E5:G7,E5:G7)", (3, 3)), ("=MMULT(E9:F10,G9:G10)", (2, 1)),
                 ("=MMULT({1,2,3;4,5,6},{1,0;0,1;1,1})", (2, 2)), ("=MMULT(2,3)", (1, 1)),
                 ("=MMULT(H5:H6,{1,2})", (2, 2)), ("=MMULT({1,2},I5:I6)", (1, 1)),
                 ("=MMULT(E5:G7,E9:F10)", (1, 1)), ("=MMULT({1,2},{3;4})", (1, 1)),
                 ("=MMULT(B1:B3,{1,2})", (3, 2))]:
    case(f, shape)
for f in ["=MDETERM(E5:G7)", "=MDETERM(E9:F10)", "=MDETERM(E12:F13)", "=MDETERM({4})",
          "=MDETERM(E5:F7)", "=MDETERM({1,2;3,4})", "=MDETERM(H5:I6)", "=MDETERM({2,0,0;0,3,0;0,0,4})"]:
    case(f)
for f, shape in [("=MINVERSE(E5:G7)", (3, 3)), ("=MINVERSE(E9:F10)", (2, 2)), ("=MINVERSE(E12:F13)", (1, 1)),
                 ("=MINVERSE(4)", (1, 1)), ("=MINVERSE({4,7;2,6})", (2, 2)), ("=MINVERSE(E5:F7)", (1, 1)),
                 ("=MINVERSE(H5:I6)", (1, 1))]:
    case(f, shape)
for f, shape in [("=TRANSPOSE(A1:D1)", (4, 1)), ("=TRANSPOSE(E5:G6)", (3, 2)), ("=TRANSPOSE(5)", (1, 1)),
                 ("=TRANSPOSE({1,\"a\";TRUE,2})", (2, 2)), ("=TRANSPOSE(F1:F3)", (1, 3)),
                 ("=MUNIT(3)", (3, 3)), ("=MUNIT(2.9)", (2, 2)), ("=MUNIT(1)", (1, 1)), ("=MUNIT(0)", (1, 1)),
                 ("=MUNIT(-3)", (1, 1)), ("=MUNIT(\"2\")", (2, 2))]:
    case(f, shape)

# --- decisions --------------------------------------------------------------------------------
PICKS: dict[str, tuple[object, str]] = {}


def pick(formula, choice, reason):
    assert formula not in PICKS, formula
    PICKS[formula] = (choice, reason)


R_BOOL_ONE = "a Bool cell counts 1 in SUMPRODUCT, as a Bool does in arithmetic; Gnumeric counts it 0"
R_PAIRS = ("the pairwise sums use only the pairs where both cells are numbers: a Bool, a text or a blank "
           "skips its pair; LibreOffice counts TRUE as 1")
R_PAIR_ERROR = "an error cell in either grid is the result of the pairwise sums; LibreOffice skips it"
R_PAIR_TEXT = "a text cell skips its pair in the pairwise sums; LibreOffice fails with #VALUE!"
R_BLANK = "a blank cell fails the matrix functions with #VALUE!, as Excel documents; LibreOffice fills the array with it"
R_COUNT = "grids with different numbers of values are #N/A, as Excel documents; LibreOffice and Gnumeric answer #VALUE!"
R_TEXT_FAILS = "a text cell fails the matrix functions with #VALUE!; Gnumeric reads it as 0"
R_SINGULAR = "a singular matrix has no inverse: #NUM!, as Gnumeric gives (LibreOffice #VALUE!)"
R_EXACT = ("elimination with partial pivoting on these small integers is exact; Gnumeric's own "
           "decomposition leaves a rounding residue")
R_KEEP_KIND = "TRANSPOSE moves cells unchanged, a Bool stays a Bool; " + rt.BOOLS_AS_NUMBERS
R_MUNIT_SIZE = "a size below 1 is #VALUE!, as LibreOffice gives (Gnumeric #NUM!)"

pick("=SUMPRODUCT(A1:A3,B1:B3)", "libreoffice", R_BOOL_ONE)
for fn in ["SUMX2MY2", "SUMX2PY2", "SUMXMY2"]:
    pick(f"={fn}(A1:A3,B1:B3)", "gnumeric", R_PAIRS)
for fn in ["SUMX2MY2", "SUMX2PY2"]:
    pick(f"={fn}(D1:D3,F1:F3)", "gnumeric", R_PAIR_ERROR)
pick("=SUMXMY2(D1:D3,B1:B3)", "gnumeric", R_PAIR_TEXT)
for fn in ["SUMX2MY2", "SUMX2PY2", "SUMXMY2"]:
    pick(f"={fn}(B1:B3,B1:B2)", E("#N/A"), R_COUNT)
pick("=SUMXMY2(B1:B3,G9:G11)", "gnumeric", R_PAIRS)
pick("=MMULT(H5:H6,{1,2})", E("#VALUE!"), R_BLANK)
pick("=MMULT({1,2},I5:I6)", E("#VALUE!"), R_TEXT_FAILS)
pick("=MDETERM(H5:I6)", E("#VALUE!"), R_TEXT_FAILS)
pick("=MINVERSE(H5:I6)", E("#VALUE!"), R_TEXT_FAILS)
pick("=MINVERSE(E12:F13)", E("#NUM!"), R_SINGULAR)
pick("=MINVERSE(E9:F10)", "libreoffice", R_EXACT)
pick("=MINVERSE(E5:G7)", "libreoffice", R_EXACT)
pick("=TRANSPOSE({1,\"a\";TRUE,2})", "gnumeric", R_KEEP_KIND)
pick("=MUNIT(0)", E("#VALUE!"), R_MUNIT_SIZE)
pick("=MUNIT(-3)", E("#VALUE!"), R_MUNIT_SIZE)

# --- dynamic arrays: the documented examples ---------------------------------------------------
DOCUMENTED: list[tuple[str, dict, str]] = []


def doc(formula, expected, where):
    DOCUMENTED.append((formula, expected, where))


def A(rows):
    return {"kind": "array", "rows": [[c if isinstance(c, dict) else N(c) for c in r] for r in rows]}


doc("=SEQUENCE(4,5)", A([[1 + 5 * j + k for k in range(5)] for j in range(4)]), "SEQUENCE: a 4 x 5 array 1 to 20")
doc("=SEQUENCE(4,1,10,-1)", A([[10], [9], [8], [7]]), "SEQUENCE: counting down")
doc("=TAKE({1,2,3;4,5,6;7,8,9},2)", A([[1, 2, 3], [4, 5, 6]]), "TAKE: the first two rows")
doc("=TAKE({1,2,3;4,5,6;7,8,9},,2)", A([[1, 2], [4, 5], [7, 8]]), "TAKE: the first two columns")
doc("=TAKE({1,2,3;4,5,6;7,8,9},-2)", A([[4, 5, 6], [7, 8, 9]]), "TAKE: the last two rows")
doc("=TAKE({1,2,3;4,5,6;7,8,9},2,-1)", A([[3], [6]]), "TAKE: two rows of the last column")
doc("=DROP({1,2,3;4,5,6;7,8,9},2)", A([[7, 8, 9]]), "DROP: all but the first two rows")
doc("=DROP({1,2,3;4,5,6;7,8,9},,2)", A([[3], [6], [9]]), "DROP: all but the first two columns")
doc("=DROP({1,2,3;4,5,6;7,8,9},-2)", A([[1, 2, 3]]), "DROP: all but the last two rows")
doc("=DROP({1,2,3;4,5,6;7,8,9},2,2)", A([[9]]), "DROP: two rows and two columns")
doc("=EXPAND({1,2;3,4},3,3)", A([[1, 2, E("#N/A")], [3, 4, E("#N/A")], [E("#N/A")] * 3]), "EXPAND: padded with #N/A")
doc("=EXPAND({1,2;3,4},3,3,\"-\")", A([[1, 2, T("-")], [3, 4, T("-")], [T("-")] * 3]), "EXPAND: pad_with")
doc("=TOCOL({1,2;3,4})", A([[1], [2], [3], [4]]), "TOCOL: row by row")
doc("=TOROW({1,2;3,4},,TRUE)", A([[1, 3, 2, 4]]), "TOROW: scanned by column")
doc("=HSTACK({\"A\",\"B\"},{\"AA\",\"BB\"})", A([[T("A"), T("B"), T("AA"), T("BB")]]), "HSTACK: side by side")
doc("=VSTACK({1,2},{3,4},{5,6})", A([[1, 2], [3, 4], [5, 6]]), "VSTACK: one above the other")
doc("=HSTACK({1;2;3},{4;5})", A([[1, 4], [2, 5], [3, E("#N/A")]]), "HSTACK: a shorter array padded with #N/A")
doc("=CHOOSECOLS({1,2,3;4,5,6},1,3)", A([[1, 3], [4, 6]]), "CHOOSECOLS: columns 1 and 3")
doc("=CHOOSECOLS({1,2,3;4,5,6},-1,-2)", A([[3, 2], [6, 5]]), "CHOOSECOLS: counted from the end")
doc("=CHOOSEROWS({1,2;3,4;5,6},1,3,1)", A([[1, 2], [5, 6], [1, 2]]), "CHOOSEROWS: repeats allowed")
doc("=SORT({3;1;2})", A([[1], [2], [3]]), "SORT: ascending")
doc("=SORT({3;1;2},1,-1)", A([[3], [2], [1]]), "SORT: descending")
doc("=SORTBY(A20:A24,B20:B24)", A([[T("amy")], [T("amy")], [T("Bob")], [T("Fred")], [T("Carl")]]),
    "SORTBY: names by the values beside them")
doc("=UNIQUE(A20:A24)", A([[T("Fred")], [T("amy")], [T("Bob")], [T("Carl")]]), "UNIQUE: distinct names")
doc("=UNIQUE(A20:A24,,TRUE)", A([[T("Fred")], [T("Bob")], [T("Carl")]]), "UNIQUE: names that occur once")
doc("=FILTER(A20:A24,B20:B24>1)", A([[T("Fred")], [T("Bob")], [T("Carl")]]), "FILTER: rows that meet a test")
doc("=FILTER(A20:A24,B20:B24>9,\"none\")", T("none"), "FILTER: if_empty")
doc("=FILTER(A20:A24,B20:B24>9)", E("#CALC!"), "FILTER: nothing kept")

# --- dynamic arrays: further cases from the reference model -------------------------------------
M = {"A20:A24": [["Fred"], ["amy"], ["Bob"], ["amy"], ["Carl"]], "B20:B24": [[3.0], [1.0], [2.0], [1.0], [5.0]]}
MODEL = [
    ("=SORT({\"a\";1;TRUE;#N/A;-2})", lambda: dm.sort([["a"], [1.0], [True], [dm.NA], [-2.0]])),
    ("=SORT({\"a\";1;TRUE;#N/A;-2},1,-1)", lambda: dm.sort([["a"], [1.0], [True], [dm.NA], [-2.0]], 1, -1)),
    ("=SORT({\"b\";\"A\";\"a\"},,-1)", lambda: dm.sort([["b"], ["A"], ["a"]], 1, -1)),
    ("=SORT({3,1,2;6,4,5},2,1,TRUE)", lambda: dm.sort([[3.0, 1.0, 2.0], [6.0, 4.0, 5.0]], 2, 1, True)),
    ("=SORT({3,1;1,2},3)", lambda: dm.sort([[3.0, 1.0], [1.0, 2.0]], 3)),
    ("=SORTBY({\"x\",\"y\",\"z\"},{3,1,2},-1)", lambda: dm.sortby([["x", "y", "z"]], [[3.0, 1.0, 2.0]], -1)),
    ("=SORTBY({1;2;3},{3;1;2},2)", lambda: dm.VALUE),
    ("=UNIQUE({1,2,1;3,4,3},TRUE)", lambda: dm.unique([[1.0, 2.0, 1.0], [3.0, 4.0, 3.0]], True)),
    ("=UNIQUE({0.3;0.1}+{0;0.2})", lambda: dm.unique([[0.3], [0.1 + 0.2]])),
    ("=UNIQUE({1;\"1\";TRUE;\"TRUE\"})", lambda: dm.unique([[1.0], ["1"], [True], ["TRUE"]])),
    ("=UNIQUE({1;1},,TRUE)", lambda: dm.unique([[1.0], [1.0]], False, True)),
    ("=FILTER({1,2;3,4;5,6},{1;0;\"2\"})", lambda: dm.filter_([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]], [[1.0], [0.0], ["2"]])),
    ("=FILTER({1,2,3},{1,0,1})", lambda: dm.filter_([[1.0, 2.0, 3.0]], [[1.0, 0.0, 1.0]])),
    ("=FILTER({1,2,3;4,5,6},{1,0})", lambda: dm.filter_([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], [[1.0, 0.0]])),
    ("=FILTER({1;2;3},{1;#N/A;1})", lambda: dm.filter_([[1.0], [2.0], [3.0]], [[1.0], [dm.NA], [1.0]])),
    ("=TAKE({1;2;3},5)", lambda: dm.take([[1.0], [2.0], [3.0]], 5)),
    ("=TAKE({1;2;3},0)", lambda: dm.take([[1.0], [2.0], [3.0]], 0)),
    ("=DROP({1;2;3},3)", lambda: dm.drop([[1.0], [2.0], [3.0]], 3)),
    ("=DROP({1;2;3},0)", lambda: dm.drop([[1.0], [2.0], [3.0]], 0)),
    ("=EXPAND({1,2;3,4},3,,0)", lambda: dm.expand([[1.0, 2.0], [3.0, 4.0]], 3, None, 0.0)),
    ("=EXPAND({1,2;3,4},1)", lambda: dm.expand([[1.0, 2.0], [3.0, 4.0]], 1)),
    ("=TOCOL({1,2;#N/A,4},2)", lambda: dm.tocol([[1.0, 2.0], [dm.NA, 4.0]], 2)),
    ("=TOCOL({1,2},4)", lambda: dm.tocol([[1.0, 2.0]], 4)),
    ("=VSTACK({1,2},3)", lambda: dm.vstack([[1.0, 2.0]], 3.0)),
    ("=CHOOSECOLS({1,2,3;4,5,6},{1,2})", lambda: dm.choosecols([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], 1, 2)),
    ("=CHOOSECOLS({1,2,3;4,5,6},4)", lambda: dm.choosecols([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], 4)),
    ("=CHOOSEROWS(A20:B24,-1,2)", lambda: dm.chooserows([r + b for r, b in zip(M["A20:A24"], M["B20:B24"])], -1, 2)),
    ("=SEQUENCE(5,,10,10)", lambda: dm.sequence(5, 1, 10.0, 10.0)),
    ("=SEQUENCE(3,1,,5)", lambda: dm.sequence(3, 1, 1.0, 5.0)),
    ("=SEQUENCE(0)", lambda: dm.sequence(0)),
    ("=SEQUENCE(2000,2001)", lambda: dm.sequence(2000, 2001)),
]


def to_json(v):
    if isinstance(v, list):
        return {"kind": "array", "rows": [[to_json(x) for x in r] for r in v]}
    if isinstance(v, dm.Err):
        return E(v.text)
    if isinstance(v, bool):
        return B(v)
    if isinstance(v, float):
        return N(v)
    if isinstance(v, str):
        return T(v)
    return EMPTY


def failed_call(v):
    """A failed call shown over a 1 x 1 array formula is the error itself: the engine returns
    the failure, not an array holding it."""
    if v and v["kind"] == "array" and len(v["rows"]) == 1 and len(v["rows"][0]) == 1 \
            and v["rows"][0][0]["kind"] == "error":
        return v["rows"][0][0]
    return v


def main():
    for tool in ("soffice", "ssconvert"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed")
    rt.FIXTURE = FIXTURE
    placed = []
    row = 0
    for c in CASES:
        placed.append((c, row, rt.FORMULA_COL))
        row += (c["shape"] or (1, 1))[0]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        src = tmp / "cases.xlsx"
        rt.write_workbook(src, placed)
        lo = rt.read_results(rt.run_libreoffice(src, tmp), placed)
        gn = rt.read_results(rt.run_gnumeric(src, tmp), placed)
    lo, gn = [failed_call(v) for v in lo], [failed_call(v) for v in gn]
    rows, undecided = [], []
    for (c, _, _), l, g in zip(placed, lo, gn):
        r = {"formula": c["formula"]}
        if c["formula"] in PICKS:
            choice, reason = PICKS[c["formula"]]
            if isinstance(choice, str):
                r.update(expected={"libreoffice": l, "gnumeric": g}[choice], source=choice, reason=reason,
                         libreoffice=l, gnumeric=g)
            else:
                r.update(expected=choice, source="decided", reason=reason, libreoffice=l, gnumeric=g)
        elif rt.same(l, g):
            r.update(expected=l, source="both")
        else:
            undecided.append((c["formula"], l, g))
        rows.append(r)
    if undecided:
        for f, l, g in undecided:
            print(f"UNDECIDED {f}\n   libreoffice {l}\n   gnumeric    {g}")
        sys.exit(f"{len(undecided)} rows undecided; the table is not written")
    for f, want, where in DOCUMENTED:
        rows.append({"formula": f, "expected": want, "source": "documented", "reason": where})
    for f, compute in MODEL:
        rows.append({"formula": f, "expected": to_json(compute()), "source": "model"})
    OUT.write_text(json.dumps({"context": FIXTURE, "rows": rows}, indent=1, ensure_ascii=False) + "\n")
    print(f"{len(rows)} rows -> {OUT}")


if __name__ == "__main__":
    main()
