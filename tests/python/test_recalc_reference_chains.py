"""Formulas whose targets show only when they run (OFFSET, INDIRECT) and that read cells of their
own chain are evaluated in the order those targets need; only a real cycle is a cycle. Formulas
measuring a range they stand in (ROW, ROWS, OFFSET's base) read none of its cells. 3-D
references and the intersection operator in a file get their values. Each through the editor's
save and through recalculation of the file, expected values worked out by hand."""
import io

import openpyxl
import pytest
from openpyxl.utils.cell import coordinate_to_tuple

import tavro
import _tavro_testhooks as hooks

N = 300


def book():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for name, v in (("Sheet2", 5), ("Sheet3", 7)):
        wb.create_sheet(name)["A1"] = v
    ws["A1"] = 1
    for r in range(2, N + 1):
        ws[f"A{r}"] = f"=OFFSET(A{r},-1,0)+1"          # reads the cell above through its own cell
    ws[f"B{N}"] = 1
    for r in range(1, N):
        ws[f"B{r}"] = f"=OFFSET(B{r},1,0)*2-1"         # reads the cell below: the order runs upwards
    for r in range(1, 12):
        ws[f"E{r}"] = r
        # a running total of a window of up to three rows ending here, plus the total above
        ws[f"F{r}"] = (f"=SUM(OFFSET(E{r},-MIN(2,ROW()-1),0,MIN(2,ROW()-1)+1,1))"
                       f"+IF(ROW()>1,OFFSET(F{r},-1,0),0)")
    ws["G1"] = 10
    for r in range(2, 8):
        ws[f"G{r}"] = f'=INDIRECT("G"&ROW()-1)+ROWS(G1:G{r})'
    ws["H8"], ws["I8"] = 3, 4
    ws["C1"] = "=SUM(Sheet2:Sheet3!A1:A1)"
    ws["C2"] = "=SUM(Sheet2:Sheet3!A1)+COUNT(S:Sheet3!A1)"
    ws["C3"] = "=SUM(H:H H8:I8)"
    ws["C4"] = "=SUM(H7:I9 I8:J8)"
    ws["C5"] = "=ROWS(C1:C9)+COLUMN(C1:C9)"            # stands inside the range it measures
    ws["D1"] = "=OFFSET(D1,0,0)+1"                      # a real cycle: no value
    ws["D2"] = "=OFFSET(D3,0,0)+1"
    ws["D3"] = "=INDIRECT(\"D2\")+1"
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def want():
    f, total = {}, 0
    for r in range(1, 12):
        total += sum(range(max(1, r - 2), r + 1))
        f[f"F{r}"] = total
    g, v = {}, 10
    for r in range(2, 8):
        v += r
        g[f"G{r}"] = v
    return ({f"A{r}": r for r in (2, 50, N)} | {f"B{r}": 1 for r in (1, 150, N - 1)} | f | g
            | {"C1": 12, "C2": 15, "C3": 3, "C4": 4, "C5": 12, "D1": None, "D2": None, "D3": None})


def by_editor(data):
    wb = tavro.edit_excel(data)
    wb["S"].insert_rows(1048576, 1)  # moves nothing, recomputes every formula of the sheet
    out = io.BytesIO()
    wb.save(out)
    ws = openpyxl.load_workbook(io.BytesIO(out.getvalue()), data_only=True)["S"]
    return {a1: ws[a1].value for a1 in want()}


def by_recalculation(data):
    cells = dict(hooks.recalc_package(data)["sheets"])["S"]
    return {a1: cells.get(tuple(x - 1 for x in coordinate_to_tuple(a1))) for a1 in want()}


@pytest.mark.parametrize("recompute", [by_editor, by_recalculation], ids=["editor", "recalculation"])
def test_chains_through_offset_and_indirect_take_the_order_their_targets_need(recompute, caplog):
    got = recompute(book())
    assert got == want()
    assert "cycle" in caplog.text and "D1" in caplog.text  # the real cycle is reported


def test_a_range_measured_in_place_is_still_a_precedent():
    # C5 =ROWS(C1:C9)+COLUMN(C1:C9) reads no cell of the range, yet names it: the query shows it.
    got = tavro.dependency_query(book(), [(0, 4, 2)], "precedents")["cells"]
    assert [(0, r, 2) for r in range(5)] == [k for k in got if k[2] == 2]  # itself included
