"""Recalculation reads whole-sheet references through the cells the workbook holds: with a
value in the last cell of the sheet (XFD1048576) the used rectangle is the whole sheet, and
the answers are still Excel's, computed at once. Cached values are read back with openpyxl."""
import io

import openpyxl

import tavro


def test_whole_sheet_references_in_recalculation():
    data_sheet = {"name": "D", "rows": [[1, 2], ["x", 3]], "formulas": {(1_048_575, 16_383): "=7"}}
    formulas = [("=SUM(D!A:XFD)", 13.0), ("=COUNTA(D!1:1048576)", 5.0), ("=VLOOKUP(1,D!A:XFD,2,0)", 2.0),
                ("=COUNTBLANK(D!A:B)", 2 * 1_048_576 - 4.0), ("=MATCH(3,D!B:B,0)", 2.0),
                ("=MAX(D!A:XFD)", 7.0), ("=COUNT(D!2:1048576)", 2.0)]
    calc = {"name": "S", "formulas": {(i, 0): f for i, (f, _) in enumerate(formulas)}}
    data = tavro.write_excel_turbo_bytes([data_sheet, calc], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]
    assert [ws.cell(row=i + 1, column=1).value for i in range(len(formulas))] == [w for _, w in formulas]


def test_whole_sheet_criteria_in_recalculation():
    from test_array_evaluation import CRITERIA_CELLS, WHOLE_SHEET_CRITERIA
    rows = [[None, None] for _ in range(7)]
    for ref, v in CRITERIA_CELLS.items():
        if ref != "XFD1048576":
            rows[int(ref[1:]) - 1][ord(ref[0]) - ord("A")] = v
    data_sheet = {"name": "D", "rows": rows, "formulas": {(1_048_575, 16_383): "=5"}}
    sheet_ref = lambda f: f.replace("(A", "(D!A").replace(",A", ",D!A").replace(",B", ",D!B").replace("(B", "(D!B")
    formulas = {}
    for i, (whole, bounded, _) in enumerate(WHOLE_SHEET_CRITERIA):
        formulas[(i, 0)] = "=" + sheet_ref(whole)
        formulas[(i, 1)] = "=" + sheet_ref(bounded)
    data = tavro.write_excel_turbo_bytes([data_sheet, {"name": "S", "formulas": formulas}], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]
    for i, (whole, _, rest) in enumerate(WHOLE_SHEET_CRITERIA):
        got, bounded = ws.cell(row=i + 1, column=1).value, ws.cell(row=i + 1, column=2).value
        assert isinstance(got, (int, float)) and got == bounded + rest, whole
