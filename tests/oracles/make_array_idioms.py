#!/usr/bin/env python3
"""Build the oracle table of array idioms: the formulas analysts type over a small sales list
(SUMPRODUCT with text and date functions inside, SUM(IF()), MAX(IF()), INDEX/MATCH on two
criteria, FREQUENCY, MMULT of computed arrays, dynamic ranges made with INDEX and OFFSET,
unions, intersections, IF and CHOOSE handing on references).

evaluate() computes as current Excel, every expression in array context; so the script writes
one workbook holding the fixture on Sheet1 and every formula as an array formula (over its
result's shape, one cell for a single value) in column AA and beyond, has LibreOffice (headless,
"recalculate on load: always") recalculate it, and reads the answers back with openpyxl.

Each row keeps the formula, the expected value and its source: "libreoffice", or "hand" where
LibreOffice does not follow Excel (the reason says how, and the value is Excel's documented one).

Run:  python tests/oracles/make_array_idioms.py   (needs soffice, xlsxwriter, openpyxl)
"""
import json
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import make_logic_info_db as rt  # noqa: E402  (workbook round trip through LibreOffice)

OUT = HERE / "array_idioms.json"

REGIONS = ["East", "West", "North", "East", "West", "South", "North", "East", "West", "East"]
PRODUCTS = ["apple pie", "banana", "cherry tart", "kiwi", "mango lassi", "apple", "pear", "plum",
            "banana split", "fig"]
DATES = [45292, 45310, 45341, 45366, 45400, 45432, 45460, 45500, 45530, 45560]  # 2024 serials
IDS = [3, 7, 2, 9, 4, 7, 1, 8, 5, 6]
AMOUNTS = [120.5, 80, 200, 45.25, 300, 15, 60, 99.99, 150, 75]

FIXTURE = {}
for i in range(10):
    r = i + 1
    FIXTURE.update({f"A{r}": IDS[i], f"B{r}": REGIONS[i], f"C{r}": PRODUCTS[i], f"D{r}": DATES[i],
                    f"E{r}": AMOUNTS[i], f"F{r}": r})
FIXTURE.update({"G1": 1, "H1": 2, "G2": 3, "H2": 4, "I1": 2, "I2": 4, "I3": 6, "I4": 8})

# (formula, shape of an array result or None)
IDIOMS = [
    # SUMPRODUCT with text and date functions inside
    ('=SUMPRODUCT(--ISNUMBER(SEARCH("an",C1:C10)))', None),
    ('=SUMPRODUCT((B1:B10="East")*E1:E10)', None),
    ("=SUMPRODUCT((MONTH(D1:D10)=3)*E1:E10)", None),
    ("=SUMPRODUCT(--(YEAR(D1:D10)=2024))", None),
    ("=SUMPRODUCT(LEN(C1:C10))", None),
    ('=SUMPRODUCT(--(LEFT(C1:C10,1)="b"))', None),
    ('=SUMPRODUCT((B1:B10="West")*(F1:F10>3)*E1:E10)', None),
    ("=SUMPRODUCT(--(WEEKDAY(D1:D10,2)>5))", None),
    ('=SUMPRODUCT(--EXACT(B1:B10,"East"))', None),
    ('=SUMPRODUCT(LEN(C1:C10)-LEN(SUBSTITUTE(C1:C10,"a","")))', None),
    ('=SUMPRODUCT(--(TEXT(D1:D10,"mmm")="Mar"))', None),
    ("=SUMPRODUCT(A1:A10,F1:F10)", None),
    ("=SUMPRODUCT((A1:A10>5)+0)", None),
    ("=SUMPRODUCT(ISTEXT(C1:C10)*1)", None),
    ("=SUMPRODUCT(--(D1:D10>=DATE(2024,3,1)),--(D1:D10<DATE(2024,7,1)))", None),
    ("=SUMPRODUCT(1/COUNTIF(B1:B10,B1:B10))", None),
    ("=SUMPRODUCT(--(MOD(A1:A10,2)=0))", None),
    ("=SUMPRODUCT(ROUND(E1:E10*1.1,0))", None),
    ('=SUMPRODUCT(--ISERROR(FIND("z",C1:C10)))', None),
    ('=SUMPRODUCT(--(UPPER(LEFT(B1:B10,1))="E"))', None),
    ("=SUMPRODUCT(DAY(D1:D10)*(MONTH(D1:D10)<4))", None),
    ('=SUMPRODUCT(--(RIGHT(C1:C10,3)="pie"))', None),
    # SUM(IF()) and friends
    ('=SUM(IF(B1:B10="East",E1:E10))', None),
    ('=SUM(IF(B1:B10="East",IF(F1:F10>3,E1:E10)))', None),
    ('=SUM(IF(ISNUMBER(SEARCH("apple",C1:C10)),F1:F10,0))', None),
    ("=SUM(IF(MONTH(D1:D10)>6,1,0))", None),
    ("=SUM(IF(A1:A10>5,A1:A10))", None),
    ('=SUM(IF((B1:B10="East")+(B1:B10="West"),1,0))', None),
    ("=SUM(IF(LEN(C1:C10)>5,1))", None),
    ("=SUM(ABS(A1:A10-5))", None),
    ("=SUM(--(LEN(C1:C10)>5))", None),
    ('=SUM(ROW(A1:A10)*(B1:B10="West"))', None),
    ('=SUM(IF(B1:B10<>"",1/COUNTIF(B1:B10,B1:B10)))', None),
    ("=SUM(LARGE(E1:E10,{1,2,3}))", None),
    ("=SUM(SMALL(A1:A10,ROW(1:3)))", None),
    ("=SUM(IFERROR(1/(A1:A10-7),0))", None),
    ('=AVERAGE(IF(B1:B10="East",E1:E10))', None),
    ("=COUNT(IF(E1:E10>100,E1:E10))", None),
    ("=SUM((A1:A10>3)*(A1:A10<8))", None),
    ('=SUM(MID("12345",{1,3,5},1)*1)', None),
    ('=SUM(--MID("2024",{1,2,3,4},1))', None),
    ('=SUM(IF(WEEKDAY(D1:D10)=1,E1:E10,0))', None),
    ('=SUM(IF(ISERROR(MATCH(B1:B10,{"East","West"},0)),0,F1:F10))', None),
    ("=SUM(IF(FREQUENCY(A1:A10,A1:A10)>0,1))", None),
    # MAX(IF()), MIN(IF()), LARGE and SMALL of IF
    ('=MAX(IF(B1:B10="East",E1:E10))', None),
    ('=MIN(IF(B1:B10="West",E1:E10))', None),
    ('=MAX(IF(ISNUMBER(SEARCH("an",C1:C10)),A1:A10))', None),
    ("=MAX(IF(D1:D10<DATE(2024,6,1),D1:D10))", None),
    ("=MIN(IF(A1:A10>4,A1:A10))", None),
    ("=MAX(LEN(C1:C10))", None),
    ("=INDEX(C1:C10,MATCH(MAX(LEN(C1:C10)),LEN(C1:C10),0))", None),
    ('=MAX(IF(B1:B10="North",F1:F10))-MIN(IF(B1:B10="North",F1:F10))', None),
    ('=SMALL(IF(B1:B10="West",ROW(B1:B10)),2)', None),
    ('=LARGE(IF(B1:B10="East",E1:E10),2)', None),
    ('=MEDIAN(IF(B1:B10="East",E1:E10))', None),
    ('=MAX(IF(MONTH(D1:D10)=MONTH(D5),E1:E10))', None),
    # INDEX/MATCH on two criteria, and other MATCH idioms
    ('=INDEX(E1:E10,MATCH(1,(B1:B10="West")*(A1:A10=7),0))', None),
    ('=INDEX(C1:C10,MATCH(1,(B1:B10="East")*(F1:F10>5),0))', None),
    ('=INDEX(D1:D10,MATCH(1,INDEX((B1:B10="North")*(A1:A10=1),0),0))', None),
    ('=MATCH(1,(B1:B10="South")*(E1:E10<100),0)', None),
    ('=INDEX(A1:A10,MATCH(1,(LEFT(C1:C10,1)="m")*(B1:B10="West"),0))', None),
    ('=INDEX(F1:F10,MATCH("banana*",C1:C10,0))', None),
    ('=MATCH(2,1/(B1:B10="East"))', None),
    ('=INDEX(C1:C10,MATCH(2,1/(B1:B10="West")))', None),
    ("=MATCH(TRUE,E1:E10>100,0)", None),
    ('=MATCH(TRUE,ISNUMBER(SEARCH("lassi",C1:C10)),0)', None),
    ('=INDEX(B1:B10,MATCH(MAX(E1:E10),E1:E10,0))', None),
    ('=INDEX(C1:C10,MATCH(1,(B1:B10="East")*(D1:D10>DATE(2024,4,1)),0))', None),
    # FREQUENCY
    ("=FREQUENCY(A1:A10,I1:I4)", (5, 1)),
    ("=FREQUENCY(F1:F10,{3,6})", (3, 1)),
    ("=SUM(--(FREQUENCY(A1:A10,A1:A10)>0))", None),
    ("=MAX(FREQUENCY(E1:E10,{50,100,200}))", None),
    ("=INDEX(FREQUENCY(A1:A10,{2,5,8}),2)", None),
    ("=FREQUENCY(MONTH(D1:D10),{3,6,9})", (4, 1)),
    # MMULT of computed arrays
    ("=MMULT(G1:H2,G1:H2)", (2, 2)),
    ('=SUM(MMULT(--(B1:B10="East"),{1}))', None),
    ("=MMULT(TRANSPOSE(F1:F10),E1:E10)", (1, 1)),  # a 1 x 1 array stays an array
    ("=SUM(MMULT(G1:H2*2,{1;1}))", None),
    ("=MMULT({1,2,3},TRANSPOSE({4,5,6}))", (1, 1)),
    ("=SUM(MMULT(--(A1:A10>{3,6}),{1;1}))", None),
    ("=MMULT(G1:H2,{1;0})", (2, 1)),
    ("=INDEX(MMULT(G1:H2,G1:H2),2,1)", None),
    ("=MDETERM(MMULT(G1:H2,TRANSPOSE(G1:H2)))", None),
    ("=SUMPRODUCT(ROUND(MMULT(G1:H2,MINVERSE(G1:H2)),9))", None),
    ("=MMULT(--(B1:B4={\"East\",\"West\"}),{1;10})", (4, 1)),
    # dynamic ranges with INDEX and OFFSET
    ("=SUM(A1:INDEX(A1:A10,3))", None),
    ("=SUM(INDEX(A1:A10,3):INDEX(A1:A10,6))", None),
    ("=SUM(OFFSET(A1,0,0,COUNT(A1:A10),1))", None),
    ("=SUM(OFFSET(A1,2,0,3,1))", None),
    ("=AVERAGE(OFFSET(E1,COUNT(E1:E10)-3,0,3,1))", None),
    ("=ROWS(A1:INDEX(A1:A10,MATCH(9,A1:A10,0)))", None),
    ("=SUM(OFFSET(E1:E10,0,1))", None),
    ("=SUM(INDEX(E1:F10,0,2))", None),
    ("=SUM(INDEX(A1:F10,2,0))", None),
    ("=COUNTA(OFFSET(B1,0,0,5,1))", None),
    ("=SUM(A1:INDEX(A:A,5))", None),
    ("=SUM(OFFSET(A1,1,0):A4)", None),
    ("=COLUMNS(A1:INDEX(A1:F1,4))", None),
    ("=SUMPRODUCT(OFFSET(A1,0,0,3,1),OFFSET(F1,0,0,3,1))", None),
    ('=SUM(OFFSET(E1,MATCH("West",B1:B10,0)-1,0,3,1))', None),
    # IF and CHOOSE handing on references
    ("=SUM(IF(TRUE,A1:A3,E1:E3))", None),
    ("=SUM(CHOOSE(2,A1:A3,E1:E3))", None),
    ("=SUM(CHOOSE(1,A1,E1):B3)", None),
    ("=ROW(INDEX(A1:A10,4))", None),
    ("=ROWS(IF(FALSE,A1:A2,A1:A7))", None),
    ("=COLUMN(CHOOSE(2,A1,E1))", None),
    # unions
    ("=SUM((A1:A3,E1:E2))", None),
    ("=COUNT((A1:A3,C1:C3,E1))", None),
    ("=AREAS((A1:A3,C1:C3,E1))", None),
    ("=INDEX((A1:A3,E1:E3),2,1,2)", None),
    ("=MAX((A1:A10,F1:F10))", None),
    ("=LARGE((A1:A3,E1:E3),2)", None),
    ("=SUM(INDEX((A1:A3,E1:F3),0,2,2))", None),
    ("=RANK(E1,(E1:E5,E6:E10))", None),
    # intersections
    ("=SUM(A1:F10 E1:E10)", None),
    ("=A1:A10 A3:F3", None),
    ("=SUM(A1:E5 D2:F3)", None),
    ("=SUM(A:A 3:5)", None),
    ("=INDEX(A1:F10 A1:F2,2,5)", None),
]

# Values LibreOffice does not give as Excel does: formula -> (value, reason).
LAST_MATCH = ("an approximate MATCH searches by halves and passes over error values, so MATCH(2,1/(test)) "
              "finds the last row passing the test: Excel's documented last-match idiom; LibreOffice "
              "stops at the first")
HAND = {
    '=MATCH(2,1/(B1:B10="East"))': (rt.N(10), LAST_MATCH),
    '=INDEX(C1:C10,MATCH(2,1/(B1:B10="West")))': (rt.T("banana split"), LAST_MATCH),
}


def main():
    if shutil.which("soffice") is None:
        sys.exit("soffice is needed")
    rt.FIXTURE = FIXTURE
    placed, row = [], 0
    for formula, shape in IDIOMS:
        placed.append(({"formula": formula, "shape": shape or (1, 1)}, row, rt.FORMULA_COL))
        row += (shape or (1, 1))[0]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        src = tmp / "idioms.xlsx"
        rt.write_workbook(src, placed)
        got = rt.read_results(rt.run_libreoffice(src, tmp), placed)
    rows = []
    for (formula, shape), value in zip(IDIOMS, got):
        if formula in HAND:
            want, reason = HAND[formula]
            rows.append({"formula": formula, "expected": want, "source": "hand", "reason": reason,
                         "libreoffice": value})
            continue
        if value is None:
            sys.exit(f"LibreOffice gave no value for {formula}")
        if shape is None:
            value = value["rows"][0][0]
        rows.append({"formula": formula, "expected": value, "source": "libreoffice"})
    OUT.write_text(json.dumps({"fixture": FIXTURE, "rows": rows}, indent=1, ensure_ascii=False) + "\n",
                   encoding="utf-8")
    print(f"{OUT.name}: {len(rows)} rows")


if __name__ == "__main__":
    main()
