"""Cached values a save keeps, through edit_excel: a formula the engine cannot evaluate (a
function it lacks, an add-in's or the user's own function, GETPIVOTDATA) keeps the value the
saving application computed while nothing it reads changed value (cells that only moved have
not), and loses it once an input changed; formulas reading it are computed with the kept
value. Workbooks are written with XlsxWriter with the cached values given; results are read
back with openpyxl."""
from __future__ import annotations

import openpyxl
import pytest
import xlsxwriter

import tavro._tavro as m


def unevaluable_book(path):
    """S: A1=1, A2=2 and formulas in column B with the values the saving application gave them;
    T!A1 reads S!A1 through GETPIVOTDATA."""
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("S")
    ws.write_column("A1", [1, 2])
    ws.write_formula("B1", '=GETPIVOTDATA("Sales",A1)', None, 7)
    ws.write_formula("B2", "=_xlfn.PERCENTOF(A1,A1:A2)", None, 0.25)
    ws.write_formula("B3", "=B1+B2", None, 7.25)
    ws.write_formula("B4", "=MYUDF(A2)", None, 9)
    ws.write_formula("B5", "=A1*10", None, 10)
    ws.write_formula("B6", "=B4+A1", None, 10)
    ws.write("D1", "loose")
    t = wb.add_worksheet("T")
    t.write_formula("A1", '=GETPIVOTDATA("Sales",S!A1)', None, 11)
    wb.close()


KEPT = [7, 0.25, 7.25, 9, 10, 10]
B = [f"B{r}" for r in range(1, 7)]


@pytest.mark.parametrize("edit, cells, want, t_cell, t_want", [
    # Cells that only moved: every stored value holds.
    (lambda e: e["S"].insert_rows(1, 2), [f"B{r}" for r in range(3, 9)], KEPT, "A1", 11),
    (lambda e: e["S"].insert_cols(1), [f"C{r}" for r in range(1, 7)], KEPT, "A1", 11),
    (lambda e: e["S"].delete_rows(20), B, KEPT, "A1", 11),
    (lambda e: e["S"].move_range("D1", rows=5, cols=3), B, KEPT, "A1", 11),
    (lambda e: e["T"].insert_rows(1), B, KEPT, "A2", 11),
    # An input changed: the formulas reading it lose their values, the others keep theirs, and
    # a formula reading a kept value is computed with it (B6 = B4 + A1 = 9 + 4).
    (lambda e: e["S"].__setitem__("A2", 5), B, [7, None, None, None, 10, None], "A1", 11),
    (lambda e: e["S"].__setitem__("A1", 4), B, [None, None, None, 9, 40, 13], "A1", None),
    # A range that spans inserted cells reads something new; a single cell moved does not.
    (lambda e: e["S"].insert_rows(2), ["B1"] + [f"B{r}" for r in range(3, 8)], [7, None, None, 9, 10, 10], "A1", 11),
], ids=["insert rows above", "insert a column", "delete a far row", "move other cells", "edit another sheet",
        "set the udf's input", "set the pivot's input", "insert inside a range"])
def test_a_formula_the_engine_cannot_evaluate_keeps_its_value_until_an_input_changes(tmp_path, edit, cells, want,
                                                                                    t_cell, t_want):
    src, out = tmp_path / "in.xlsx", tmp_path / "out.xlsx"
    unevaluable_book(src)
    e = m.edit_excel(str(src))
    edit(e)
    e.save(str(out))
    values = openpyxl.load_workbook(out, data_only=True)
    assert [values["S"][c].value for c in cells] == want
    assert values["T"][t_cell].value == t_want
    formulas = openpyxl.load_workbook(out)
    assert formulas["S"][cells[0]].value.startswith("=GETPIVOTDATA(")
    assert formulas["T"][t_cell].value.startswith("=GETPIVOTDATA(")
