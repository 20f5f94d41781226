"""SUBTOTAL 101 to 111 and AGGREGATE's odd options leave the rows a sheet marks hidden out of
recalculation, as Excel documents; SUBTOTAL 1 to 11 and the even options keep them. The cached
values are read back with openpyxl."""
import io

import openpyxl
import pytest

import tavro

FORMULAS = [
    ("=SUBTOTAL(109,A1:A5)", 9.0),    # rows 2 and 4 hidden: 1 + 3 + 5
    ("=SUBTOTAL(9,A1:A5)", 15.0),     # a hidden row no filter hid counts
    ("=SUBTOTAL(102,A1:A5)", 3.0),
    ("=SUBTOTAL(104,A2:A4)", 3.0),
    ("=AGGREGATE(9,5,A1:A5)", 9.0),
    ("=AGGREGATE(9,4,A1:A5)", 15.0),
    ("=AGGREGATE(14,7,A1:A5,2)", 3.0),  # the second largest of 1, 3, 5
    ("=AGGREGATE(4,1,A1:A4)", 3.0),
    ("=SUBTOTAL(109,A1:A5,A4)", 9.0),  # every reference loses its hidden rows
]


@pytest.fixture(scope="module")
def cached():
    sheet = {"name": "S", "rows": [[1], [2], [3], [4], [5]],
             "row_dims": [{"row": 2, "hidden": True}, {"row": 4, "hidden": True}],
             "formulas": {(i, 1): f for i, (f, _) in enumerate(FORMULAS)}}
    data = tavro.write_excel_turbo_bytes([sheet], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]
    return {f: ws.cell(row=i + 1, column=2).value for i, (f, _) in enumerate(FORMULAS)}


@pytest.mark.parametrize(("formula", "want"), FORMULAS)
def test_hidden_rows_in_subtotal_and_aggregate(cached, formula, want):
    assert cached[formula] == want


# Rows a filter hid: every SUBTOTAL leaves them out, 101 to 111 also the rows hidden by hand;
# AGGREGATE leaves hidden rows out only with its odd options. Table references reach SUBTOTAL as
# the rows they cover. Values checked against LibreOffice, which treats filtered rows alike.
FILTERED = [
    ("=SUBTOTAL(9,T[v])", 90.0),     # the table's filter hid the y rows (20 and 40)
    ("=SUBTOTAL(109,T[v])", 90.0),
    ("=SUM(T[v])", 150.0),
    ("=SUBTOTAL(9,B2:B6)", 90.0),
    ("=SUBTOTAL(2,T[k])", 0.0),
    ("=SUBTOTAL(3,T[k])", 3.0),
    ("=AGGREGATE(9,4,B2:B6)", 150.0),
    ("=AGGREGATE(9,5,B2:B6)", 90.0),
]
SHEET_FILTERED = [
    ("=SUBTOTAL(9,B2:B6)", 9.0),     # the sheet's filter hid rows 3 and 5
    ("=SUBTOTAL(3,A1:A6)", 4.0),
    ("=SUBTOTAL(9,B1:B6)", 9.0),
]
BY_HAND = [
    ("=SUBTOTAL(9,A1:A3)", 6.0),     # row 2 hidden by hand, no filter: only 101 to 111 skip it
    ("=SUBTOTAL(109,A1:A3)", 4.0),
]


def filtered_book():
    """A table whose filter hid rows, a sheet filter that hid rows, and a row hidden by hand."""
    from openpyxl.worksheet.filters import AutoFilter, FilterColumn, Filters
    from openpyxl.worksheet.table import Table

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    ws.append(["k", "v"])
    for i, k in enumerate("xyxyx", 1):
        ws.append([k, i * 10])
    table = Table(displayName="T", ref="A1:B6")
    table.autoFilter = AutoFilter(ref="A1:B6", filterColumn=[FilterColumn(colId=0, filters=Filters(filter=["x"]))])
    ws.add_table(table)
    for r in (3, 5):
        ws.row_dimensions[r].hidden = True
    for i, (f, _) in enumerate(FILTERED, 1):
        ws[f"D{i}"] = f
    sf = wb.create_sheet("F")
    sf.append(["k", "v"])
    for i, k in enumerate("xyxyx", 1):
        sf.append([k, i])
    sf.auto_filter.ref = "A1:B6"
    sf.auto_filter.add_filter_column(0, ["x"])
    for r in (3, 5):
        sf.row_dimensions[r].hidden = True
    for i, (f, _) in enumerate(SHEET_FILTERED, 1):
        sf[f"D{i}"] = f
    sh = wb.create_sheet("H")
    for v in (1, 2, 3):
        sh.append([v])
    sh.row_dimensions[2].hidden = True
    for i, (f, _) in enumerate(BY_HAND, 1):
        sh[f"B{i}"] = f
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def test_filtered_rows_leave_every_subtotal():
    import _tavro_testhooks as hooks

    result = hooks.recalc_package(filtered_book())
    got = {name: cells for name, cells in result["sheets"]}
    assert [got["S"][(i, 3)] for i in range(len(FILTERED))] == [v for _, v in FILTERED]
    assert [got["F"][(i, 3)] for i in range(len(SHEET_FILTERED))] == [v for _, v in SHEET_FILTERED]
    assert [got["H"][(i, 1)] for i in range(len(BY_HAND))] == [v for _, v in BY_HAND]


TABLE_FORMULAS = [
    ("=SUBTOTAL(109,T[a])", 101.0),   # the row of 10 is hidden
    ("=SUBTOTAL(9,T[a])", 111.0),
    ("=ROW(T[[#Headers],[a]])", 1.0),
    ("=ROWS(T[#Data])", 3.0),
    ("=COLUMN(T[[#Headers],[Gender ]])", 2.0),
    ("=INDEX(T[Gender ],3)", "m"),
]


def test_table_references_are_references():
    sheet = {"name": "S", "rows": [["a", "Gender "], [1, "m"], [10, "f"], [100, "m"]],
             "row_dims": [{"row": 3, "hidden": True}],
             "tables": [{"name": "T", "ref": "A1:B4"}],
             "formulas": {(i, 3): f for i, (f, _) in enumerate(TABLE_FORMULAS)}}
    # Inside the table's rows: this row's cells, by a name with a trailing space too.
    sheet["formulas"].update({(r, 4): "=ROW(T[[#This Row],[a]])" for r in (1, 2)})
    sheet["formulas"][(3, 4)] = "=T[[#This Row],[Gender ]]"
    data = tavro.write_excel_turbo_bytes([sheet], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]
    assert [ws.cell(row=i + 1, column=4).value for i in range(len(TABLE_FORMULAS))] == [v for _, v in TABLE_FORMULAS]
    assert [ws["E2"].value, ws["E3"].value, ws["E4"].value] == [2, 3, "m"]


def test_table_references_from_another_sheet():
    table = {"name": "S", "rows": [["a", "b"], [1, "x"], [10, "y"], [100, "z"]],
             "row_dims": [{"row": 3, "hidden": True}], "tables": [{"name": "T", "ref": "A1:B4"}]}
    formulas = ["=SUBTOTAL(109,T[a])", "=ROW(T[[#Headers],[a]])", "=SUM(T[a])", "=COLUMN(T[b])"]
    other = {"name": "Other", "formulas": {(i, 0): f for i, f in enumerate(formulas)}}
    data = tavro.write_excel_turbo_bytes([table, other], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Other"]
    assert [ws.cell(row=i + 1, column=1).value for i in range(len(formulas))] == [101, 1, 111, 2]


def test_totals_and_this_row_read_from_a_file():
    """A table with a totals row, written by openpyxl: [#Totals], [#This Row] and a column whose
    name ends in a space resolve in recalculation of the file."""
    import _tavro_testhooks as hooks
    from openpyxl.worksheet.table import Table

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    ws.append(["a", "Gender ", "c"])
    for i in range(1, 6):
        ws.append([i * 10, "m" if i % 2 else "f", i])
    ws.append([None, None, None])
    table = Table(displayName="T", ref="A1:C7")
    table.totalsRowCount = 1
    ws.add_table(table)
    ws.row_dimensions[3].hidden = True
    ws["C7"] = "=SUBTOTAL(109,T[c])"
    formulas = {(1, 3): ("=ROW(T[[#This Row],[a]])", 2.0), (3, 3): ("=T[[#This Row],[Gender ]]", "m"),
                (4, 3): ("=SUM(T[[#Totals],[c]])", 13.0), (5, 3): ("=ROW(T[#Totals])", 7.0)}
    for (r, c), (f, _) in formulas.items():
        ws.cell(row=r + 1, column=c + 1, value=f)
    out = io.BytesIO()
    wb.save(out)
    got = dict(hooks.recalc_package(out.getvalue())["sheets"])["S"]
    assert got[(6, 2)] == 13.0
    assert {k: got[k] for k in formulas} == {k: v for k, (_, v) in formulas.items()}
