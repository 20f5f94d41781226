"""Recalculating a workbook as it stands: tavro.recalculate(package) and save(recalculate="all").
Oracles: Excel's own saved values for books Excel wrote (every formula computed again must give
what Excel saved, and a sheet whose values do not change stays byte for byte), and LibreOffice's
values for a book written without cached values."""
from __future__ import annotations

import io
import zipfile
from pathlib import Path

import openpyxl
import pytest

import libreoffice
import tavro._tavro as m

EXCEL = Path("/work/shared/excel_saved")
VOLATILE = ("NOW(", "TODAY(", "RAND", "OFFSET(", "INDIRECT(", "CELL(", "INFO(")


def _stale(path):
    """Formulas without cached values (openpyxl stores none), one volatile."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Calc"
    for r in range(1, 6):
        ws.cell(r, 1, r * 1.5)
        ws.cell(r, 2, f"=A{r}*2+Other!A1")
    ws["C1"] = "=SUM(B1:B5)"
    ws["C2"] = '=CONCATENATE(A1,"-",A2)'
    ws["C3"] = "=IFERROR(1/0,\"none\")"
    ws["C4"] = "=NOW()>0"
    wb.create_sheet("Other")["A1"] = 10
    wb.save(path)


def test_a_book_without_cached_values_gets_them_all(tmp_path):
    src = tmp_path / "stale.xlsx"
    _stale(src)
    out = m.recalculate(str(src))
    got = openpyxl.load_workbook(io.BytesIO(out), data_only=True)["Calc"]
    cells = [f"B{r}" for r in range(1, 6)] + ["C1", "C2", "C3", "C4"]
    ours = {c: got[c].value for c in cells}
    assert ours["C1"] == pytest.approx(sum(r * 1.5 * 2 + 10 for r in range(1, 6)))
    assert ours["C2"] == "1.5-3" and ours["C3"] == "none" and ours["C4"] is True
    # The same package from bytes, a file object and a path, and through the editor.
    with open(src, "rb") as f:
        from_file = m.recalculate(f)
    as_saved = tmp_path / "saved.xlsx"
    m.edit_excel(str(src)).save(str(as_saved), recalculate="all")
    for other in (m.recalculate(src.read_bytes()), from_file, as_saved.read_bytes()):
        book = openpyxl.load_workbook(io.BytesIO(other), data_only=True)["Calc"]
        assert {c: book[c].value for c in cells if c != "C4"} == {c: v for c, v in ours.items() if c != "C4"}
    # The sheet without formulas is as it was stored.
    assert zipfile.ZipFile(io.BytesIO(out)).read("xl/worksheets/sheet2.xml") == zipfile.ZipFile(src).read("xl/worksheets/sheet2.xml")
    if libreoffice.has_uno():
        path = tmp_path / "ours.xlsx"
        path.write_bytes(out)
        lo = libreoffice.recalc(cells, path)[str(path)]
        for c in cells:
            if c == "C4":
                assert lo[c] == 1  # LibreOffice gives a logical result as a number
                continue
            assert ours[c] == pytest.approx(lo[c]) if isinstance(lo[c], float) else ours[c] == lo[c], c


def _excel_books():
    if not EXCEL.is_dir():
        return []
    names = ["56822-Countifs.xlsx", "55906-MultiSheetRefs.xlsx", "Booleans.xlsx", "DataValidationEvaluations.xlsx",
             "ExcelTables.xlsx", "MatrixFormulaEvalTestData.xlsx", "Intersection-52111-xssf.xlsx"]
    return [EXCEL / n for n in names if (EXCEL / n).exists()]


@pytest.mark.parametrize("src", _excel_books(), ids=lambda p: p.name)
def test_excel_books_recalculate_to_what_excel_saved(src):
    out = m.recalculate(str(src))
    saved = openpyxl.load_workbook(src, data_only=True)
    ours = openpyxl.load_workbook(io.BytesIO(out), data_only=True)
    texts = openpyxl.load_workbook(src)
    compared = differ = 0
    for ws in texts.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                if not (isinstance(cell.value, str) and cell.value.startswith("=")):
                    continue
                if any(v in cell.value.upper() for v in VOLATILE):
                    continue
                want, got = saved[ws.title][cell.coordinate].value, ours[ws.title][cell.coordinate].value
                compared += 1
                same = want == got or (isinstance(want, (int, float)) and isinstance(got, (int, float))
                                       and got == pytest.approx(want, rel=1e-9, abs=1e-12))
                differ += not same
    assert compared > 0
    assert differ == 0, f"{differ} of {compared} formulas differ from Excel's saved values"
    # What Excel saved is what we compute: no worksheet needed a new value.
    before, after = zipfile.ZipFile(src), zipfile.ZipFile(io.BytesIO(out))
    changed = {n for n in after.namelist() if n in before.namelist() and before.read(n) != after.read(n)}
    assert not any(n.startswith("xl/worksheets/") for n in changed), changed
    assert m.validate_excel(out)["findings"] == []


def test_refusals(tmp_path):
    junk = tmp_path / "junk.xlsx"
    junk.write_bytes(b"not a workbook")
    with pytest.raises(m.TavroError):
        m.recalculate(str(junk))
    with pytest.raises(FileNotFoundError):
        m.recalculate(str(tmp_path / "missing.xlsx"))
    src = tmp_path / "stale.xlsx"
    _stale(src)
    with pytest.raises(ValueError, match='recalculate must be None, False, True or "all", not "everything"'):
        m.edit_excel(str(src)).save(str(tmp_path / "x.xlsx"), recalculate="everything")
