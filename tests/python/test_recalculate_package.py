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


def _large_book(path, rows, method, sheet_xml=None):
    """A book of one large sheet written by hand: A = r, B = 2, C = A*B as a shared formula,
    D a running total of C, E a formula whose text holds an escaped '>'; zip `method`."""
    if sheet_xml is None:
        body = []
        for r in range(1, rows + 1):
            c = (f'<c r="C{r}"><f t="shared" ref="C1:C{rows}" si="0">A1*B1</f><v>0</v></c>' if r == 1
                 else f'<c r="C{r}"><f t="shared" si="0"/><v>0</v></c>')
            d = f"<f>C{r}</f>" if r == 1 else f"<f>C{r}+D{r - 1}</f>"
            body.append(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><v>2</v></c>{c}'
                        f'<c r="D{r}">{d}<v>0</v></c><c r="E{r}" t="str"><f>IF(C{r}&gt;{rows},"high","low")</f>'
                        f"<v>x</v></c></row>")
        sheet_xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet '
                     'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
                     + "".join(body) + "</sheetData></worksheet>")
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    parts = {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        "</Types>",
        "_rels/.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{main}" xmlns:r="{rel}">'
        '<sheets><sheet name="Big" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": sheet_xml,
    }
    with zipfile.ZipFile(path, "w", method) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return sheet_xml


def test_a_large_sheet_recalculates_alike_deflated_or_stored(tmp_path):
    """A large deflated sheet is read into cells while it is decompressed; a stored one is read
    after. Both give the same part, and the values the arithmetic gives."""
    rows = 40_000
    deflated, stored = tmp_path / "deflated.xlsx", tmp_path / "stored.xlsx"
    xml = _large_book(deflated, rows, zipfile.ZIP_DEFLATED)
    assert len(xml) > 4 << 20
    _large_book(stored, rows, zipfile.ZIP_STORED, xml)
    a, b = m.recalculate(str(deflated)), m.recalculate(str(stored))
    part = "xl/worksheets/sheet1.xml"
    assert zipfile.ZipFile(io.BytesIO(a)).read(part) == zipfile.ZipFile(io.BytesIO(b)).read(part)
    ws = openpyxl.load_workbook(io.BytesIO(a), read_only=True, data_only=True)["Big"]
    for row in ws.iter_rows(min_row=rows - 1, max_row=rows, values_only=True):
        r = row[0]
        assert row[:5] == (r, 2, 2 * r, r * (r + 1), "high" if 2 * r > rows else "low")


def test_a_large_sheet_that_breaks_fails_as_when_stored(tmp_path):
    """Broken markup in a large sheet, or its compressed bytes damaged: the same refusal whether
    the sheet is read while it is decompressed or after."""
    rows = 40_000
    ok = tmp_path / "ok.xlsx"
    xml = _large_book(ok, rows, zipfile.ZIP_DEFLATED)
    cut = xml.index('<row r="30000"')
    broken = xml[:cut] + "</x>" + xml[cut:]
    errors = []
    for method in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
        path = tmp_path / f"broken{method}.xlsx"
        _large_book(path, rows, method, broken)
        with pytest.raises(m.TavroError) as e:
            m.recalculate(str(path))
        errors.append(str(e.value))
    assert errors[0] == errors[1] and f"at byte {cut}" in errors[0], errors
    # The deflated sheet's bytes damaged past its first megabytes, its sizes left as they were.
    data = bytearray(ok.read_bytes())
    info = zipfile.ZipFile(ok).getinfo("xl/worksheets/sheet1.xml")
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    at = start + info.compress_size * 3 // 4
    data[at:at + 64] = bytes(64)
    damaged = tmp_path / "damaged.xlsx"
    damaged.write_bytes(bytes(data))
    with pytest.raises(m.TavroError):
        m.recalculate(str(damaged))
