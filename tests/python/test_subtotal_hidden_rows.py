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
