"""Recalculation reads whole-sheet references through the cells the workbook holds: with a
value in the last cell of the sheet (XFD1048576) the used rectangle is the whole sheet, and
the answers are still Excel's, computed at once. Cached values are read back with openpyxl."""
import io
import re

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



def recalculated_pairs(cells, pairs):
    """Sheet D holds `cells` (the far corner as a formula), sheet S each pair of formulas over D
    side by side; the recalculated values read back with openpyxl, one (left, right) per pair."""
    rows = [[None] * 6 for _ in range(10)]
    far = cells["XFD1048576"]
    for ref, v in cells.items():
        if ref != "XFD1048576":
            rows[int(ref[1:]) - 1][ord(ref[0]) - ord("A")] = v
    data_sheet = {"name": "D", "rows": rows, "formulas": {(1_048_575, 16_383): f"={far}"}}
    on_d = lambda f: "=" + re.sub(r"(?<=[(,])([A-Z]{0,3}\d*:[A-Z]{0,3}\d*)", r"D!\1", f)
    formulas = {}
    for i, (left, right) in enumerate(pairs):
        formulas[(i, 0)], formulas[(i, 1)] = on_d(left), on_d(right)
    data = tavro.write_excel_turbo_bytes([data_sheet, {"name": "S", "formulas": formulas}], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]
    return [(ws.cell(row=i + 1, column=1).value, ws.cell(row=i + 1, column=2).value) for i in range(len(pairs))]


def test_whole_sheet_criteria_in_recalculation():
    from test_array_evaluation import CRITERIA_CELLS, WHOLE_SHEET_CRITERIA
    got = recalculated_pairs(CRITERIA_CELLS, [(w, b) for w, b, _ in WHOLE_SHEET_CRITERIA])
    for (whole, bounded), (_, _, rest) in zip(got, WHOLE_SHEET_CRITERIA):
        assert isinstance(whole, (int, float)) and whole == bounded + rest, whole


def test_whole_sheet_approximate_lookups_in_recalculation():
    from test_array_evaluation import LOOKUP_CELLS, WHOLE_SHEET_LOOKUPS
    got = recalculated_pairs(LOOKUP_CELLS, WHOLE_SHEET_LOOKUPS)
    for (whole, bounded), formulas in zip(got, WHOLE_SHEET_LOOKUPS):
        assert whole is not None and whole == bounded and not str(whole).startswith("#"), formulas
