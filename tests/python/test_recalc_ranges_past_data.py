"""A range written longer than the data (A2:A1000, the usual way) has the size it states in
recalculation as in evaluate: its cells past the data are blank. Formulas of every family that
takes arrays, over ranges that run past the sheet's last used row, give the same values through
recalculation (write_excel_turbo(..., recalculate=True) and the editor's recomputation) as
through evaluate; the values are Excel's."""
import io

import openpyxl
import xlsxwriter

import tavro

# A data sheet holding only A1=1, A2=2, B1="x" and a small database (D1:D3, criteria E1:E2):
# every range below runs past its last used row (3). {d} is the data sheet's prefix.
DATA = {"A1": 1, "A2": 2, "B1": "x", "D1": "N", "D2": 5, "D3": 7, "E1": "N", "E2": ">0"}
# (family, formula, Excel's value)
CASES = [
    ("first", "=ROWS({d}A1:A9*1)", 9),
    ("first", "=SUM(--({d}A1:A9=0))", 7),
    ("first", "=ROWS(SORT({d}A1:A9))", 9),
    ("first", "=TAKE({d}A1:A9,-1)*1", 0),
    ("first", "=INDEX({d}A1:B9,9,2)&\"\"", ""),
    ("first", "=INDEX({d}A1:A5,5)+0", 0),
    ("math", "=SUMPRODUCT(({d}A1:A9=\"\")*1)", 7),
    ("math", "=ROWS(MMULT({d}A1:A9*0+1,{1,1}))", 9),
    ("math", "=SUM(MMULT({d}A1:A9*0+1,{1,1}))", 18),
    ("math", "=COLUMNS(TRANSPOSE({d}A1:A9))", 9),
    ("math", "=SUMPRODUCT(--ISBLANK({d}A1:A9))", 7),
    ("math", "=SUMSQ({d}A1:A9*1+1)", 4 + 9 + 7),
    ("statistical", "=COUNTBLANK({d}A1:A9)", 7),
    ("statistical", "=MEDIAN({d}A1:A9*1)", 0),
    ("statistical", "=ROWS(FREQUENCY({d}A1:A9*1,{0.5,1.5}))", 3),
    ("statistical", "=INDEX(FREQUENCY({d}A1:A9*1,{0.5,1.5}),1)", 7),
    ("statistical", "=SMALL({d}A1:A9*1,3)", 0),
    ("statistical", "=VARPA({d}A1:A9*1)*81", 9 * 5 - 9),
    ("logical", "=OR({d}A1:A9=0)", True),
    ("logical", "=AND({d}A1:A9>0)", False),
    ("logical", "=SUM(IF({d}A1:A9=\"\",1,0))", 7),
    ("text", "=CONCAT({d}A1:A9&\"|\")", "1|2|" + "|" * 7),
    ("text", "=TEXTJOIN(\",\",FALSE,{d}A1:A9)", "1,2,,,,,,,"),
    ("text", "=LEN(ARRAYTOTEXT({d}A1:A4))", len("1, 2, , ")),
    ("information", "=ROWS({d}A1:A9+0)", 9),
    ("information", "=COLUMNS({d}A1:C2*1)", 3),
    ("information", "=SUM(--ISNUMBER({d}A1:A9*1))", 9),
    ("lookup", "=MATCH(0,{d}A1:A9*1,0)", 3),
    ("lookup", "=LOOKUP(2,1/({d}A1:A9=\"\"),ROW({d}A1:A9))", 9),
    ("lookup", "=ROWS(WRAPROWS({d}A1:A9,3))", 3),
    ("lookup", "=LEN(INDEX({d}A1:B9,9,2)&\"x\")", 1),
    ("lookup", "=CHOOSE(2,0,ROWS({d}A1:A9*1))", 9),
    ("dynamic", "=ROWS(FILTER({d}A1:A9,{d}A1:A9=\"\"))", 7),
    ("dynamic", "=ROWS(UNIQUE({d}A1:A9))", 3),
    ("dynamic", "=ROWS(TOCOL({d}A1:A9))", 9),
    ("dynamic", "=ROWS(DROP({d}A1:A9,2))", 7),
    ("dynamic", "=XMATCH(0,{d}A1:A9*1)", 3),
    ("dynamic", "=ROWS(HSTACK({d}A1:A9,{d}B1:B9))", 9),
    ("dynamic", "=CHOOSEROWS({d}A1:A9,-1)*1+4", 4),
    ("dynamic", "=XLOOKUP(9,ROW({d}A1:A9),{d}A1:A9*1+5)", 5),
    ("dynamic", "=ROWS(EXPAND({d}A1:A9,10))", 10),
    ("financial", "=FVSCHEDULE(1,{d}A1:A9*1)", 6),
    ("database", "=DCOUNT({d}D1:D9,\"N\",{d}E1:E2)", 2),
    ("database", "=DCOUNTA({d}D1:D9,1,{d}E1:E3)", 2),
    # Whole columns and rows (to the sheet's edge) have every cell too.
    ("whole", "=ROWS({d}A:A*1)", 1048576),
    ("whole", "=SUM(--({d}A:A=0))", 1048574),
    ("whole", "=ROWS(SORT({d}A:A))", 1048576),
    ("whole", "=TAKE({d}A:A,-1)*1", 0),
    ("whole", "=INDEX({d}A:A,1048576)&\"\"", ""),
    ("whole", "=INDEX({d}A:A,2)", 2),
    ("whole", "=ROWS({d}A2:A1048576+0)", 1048575),
    ("whole", "=COLUMNS({d}2:2*1)", 16384),
    ("whole", "=SUMPRODUCT(--({d}A:A=\"\"))", 1048574),
    ("whole", "=SUMPRODUCT({d}A:A,{d}A:A+1)", 8),
    ("whole", "=SUMPRODUCT({d}A:A,{d}A1:A9)", "#VALUE!"),
    ("whole", "=COUNTBLANK({d}A:A)", 1048574),
    ("whole", "=COUNTIF({d}A:A,\"\")", 1048574),
    ("whole", "=SUM({d}A:A)+COUNT({d}1:1)+MAX({d}A:A)", 6),
    ("whole", "=MATCH(2,{d}A:A,0)", 2),
    ("whole", "=ROWS(FILTER({d}A:A,{d}A:A=\"\"))", 1048574),
    ("whole", "=ROWS(TOCOL({d}A:A))", 1048576),
    ("whole", "=SUM(IF(ISBLANK({d}A:A),1,0))", 1048574),
]


def values_of(got):
    """A value as a cell shows it: a 1 x 1 array is its element; numbers as floats."""
    while isinstance(got, list) and len(got) == 1 and isinstance(got[0], list) and len(got[0]) == 1:
        got = got[0][0]
    if isinstance(got, bool) or got is None:
        return got
    return float(got) if isinstance(got, (int, float)) else got


def same(got, want):
    got = "" if got is None else values_of(got)
    return got == (want if isinstance(want, (str, bool)) else float(want))


def test_evaluate_gives_excels_values():
    wrong = [(f, tavro.evaluate(f.replace("{d}", ""), DATA), want) for _, f, want in CASES
             if not same(tavro.evaluate(f.replace("{d}", ""), DATA), want)]
    assert not wrong


def data_rows():
    rows = [[None] * 5 for _ in range(3)]
    for a1, v in DATA.items():
        rows[int(a1[1:]) - 1][ord(a1[0]) - ord("A")] = v
    return rows


def test_recalculation_keeps_the_stated_size():
    sheets = [{"name": "Data", "rows": data_rows()},
              {"name": "F", "formulas": {(i, 0): f.replace("{d}", "Data!") for i, (_, f, _) in enumerate(CASES)}}]
    ws = openpyxl.load_workbook(io.BytesIO(tavro.write_excel_turbo_bytes(sheets, recalculate=True)),
                                data_only=True)["F"]
    wrong = [(f, ws.cell(i + 1, 1).value, want) for i, (_, f, want) in enumerate(CASES)
             if not same(ws.cell(i + 1, 1).value, want)]
    assert not wrong
    # On the data's own sheet, the first examples beside the data (row 1 only).
    own = [(f, want) for family, f, want in CASES if family == "first"]
    sheet = {"name": "S", "rows": [[1, "x"], [2]], "formulas": {(0, 5 + i): f.replace("{d}", "") for i, (f, _) in enumerate(own)}}
    ws = openpyxl.load_workbook(io.BytesIO(tavro.write_excel_turbo_bytes([sheet], recalculate=True)),
                                data_only=True)["S"]
    assert [(f, ws.cell(1, 6 + i).value) for i, (f, want) in enumerate(own) if not same(ws.cell(1, 6 + i).value, want)] == []


def test_the_editors_recomputation_keeps_the_stated_size(tmp_path):
    src, out = tmp_path / "in.xlsx", tmp_path / "out.xlsx"
    wb = xlsxwriter.Workbook(str(src))
    data = wb.add_worksheet("Data")
    for a1, v in DATA.items():
        data.write(a1, v)
    f = wb.add_worksheet("F")
    for i, (_, formula, _) in enumerate(CASES):
        # Written as Excel 365 writes a formula (a dynamic-array one): an array operand is not
        # intersected with the formula's row, as in a formula saved by an older Excel.
        f.write_dynamic_array_formula(i, 0, i, 0, formula.replace("{d}", "Data!"), None, "stale")
    wb.close()
    e = tavro.edit_excel(str(src))
    e["Data"]["A2"] = 2  # edits every formula reads: each one is computed again
    e["Data"]["D2"] = 5
    e.save(str(out))
    ws = openpyxl.load_workbook(out, data_only=True)["F"]
    wrong = [(formula, ws.cell(i + 1, 1).value, want) for i, (_, formula, want) in enumerate(CASES)
             if not same(ws.cell(i + 1, 1).value, want)]
    assert not wrong
