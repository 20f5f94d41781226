"""Small workbooks in shapes that programs other than ours write and Excel edits without fuss:
shared formulas, rows and cells without numbers, a row holding only formatting at the grid's
end, pivot caches over sheet data (by range, by defined name, by table) and an Excel 4 macro
sheet. Each is an ordinary workbook written by XlsxWriter or openpyxl (or a fixture of the
repository) with its XML rewritten into the shape, so the cells and their values are known."""
from __future__ import annotations

import re
import zipfile
from pathlib import Path

import openpyxl
import xlsxwriter

HERE = Path(__file__).resolve().parent
PIVOT = HERE.parent / "fixtures" / "structure5" / "pivot.xlsx"  # Data!A1:C4 summed on Report!A3:D6
CACHE = "xl/pivotCache/pivotCacheDefinition1.xml"


def rewrite_zip(src, dst, changes: dict[str, bytes | None], extra: dict[str, bytes] | None = None):
    """A copy of the package with some entries replaced (None drops one) and some added."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            if info.filename in changes:
                if changes[info.filename] is not None:
                    zout.writestr(info.filename, changes[info.filename])
            else:
                zout.writestr(info.filename, zin.read(info.filename))
        for name, data in (extra or {}).items():
            zout.writestr(name, data)


def shared_book(path: Path) -> None:
    """Data: A1:A6 = 1..6; B1:B6 one shared group =A{r}*2 (master B1); C1:C6 a second group
    =$A$1+A{r} (master C1); the cached values as Excel keeps them."""
    base = path.with_suffix(".base.xlsx")
    wb = xlsxwriter.Workbook(str(base))
    ws = wb.add_worksheet("Data")
    for r in range(1, 7):
        ws.write_number(r - 1, 0, r)
        ws.write_formula(r - 1, 1, f"=A{r}*2", None, r * 2)
        ws.write_formula(r - 1, 2, f"=$A$1+A{r}", None, 1 + r)
    wb.close()
    xml = zipfile.ZipFile(base).read("xl/worksheets/sheet1.xml").decode()
    xml = xml.replace("<f>A1*2</f>", '<f t="shared" ref="B1:B6" si="0">A1*2</f>')
    xml = xml.replace("<f>$A$1+A1</f>", '<f t="shared" ref="C1:C6" si="1">$A$1+A1</f>')
    for r in range(2, 7):
        xml = xml.replace(f"<f>A{r}*2</f>", '<f t="shared" si="0"/>')
        xml = xml.replace(f"<f>$A$1+A{r}</f>", '<f t="shared" si="1"/>')
    assert xml.count('t="shared"') == 12
    rewrite_zip(base, path, {"xl/worksheets/sheet1.xml": xml.encode()})
    base.unlink()


def unnumbered_book(path: Path) -> None:
    """Data: A1:A5 = 1..5, B{r} = A{r}*10, C3 = "x", written with no row number and no cell
    reference at all (each row follows the one before, each cell the one before)."""
    base = path.with_suffix(".base.xlsx")
    wb = xlsxwriter.Workbook(str(base))
    ws = wb.add_worksheet("Data")
    for r in range(1, 6):
        ws.write_number(r - 1, 0, r)
        ws.write_formula(r - 1, 1, f"=A{r}*10", None, r * 10)
    ws.write_string("C3", "x")
    wb.close()
    xml = zipfile.ZipFile(base).read("xl/worksheets/sheet1.xml").decode()
    xml = re.sub(r'(<row) r="\d+"', r"\1", xml)
    xml = re.sub(r'(<c) r="[A-Z]+\d+"', r"\1", xml)
    assert ' r="' not in xml.split("<sheetData>")[1]
    rewrite_zip(base, path, {"xl/worksheets/sheet1.xml": xml.encode()})
    base.unlink()


def formatted_last_row_book(path: Path, last: str = '<row r="1048576" ht="12.8" customHeight="1"/>') -> None:
    """Data: A1:A3 = 1..3, B1 = SUM(A1:A3), and `last` (a row at the grid's end) after them."""
    base = path.with_suffix(".base.xlsx")
    wb = xlsxwriter.Workbook(str(base))
    ws = wb.add_worksheet("Data")
    for r in range(1, 4):
        ws.write_number(r - 1, 0, r)
    ws.write_formula("B1", "=SUM(A1:A3)", None, 6)
    wb.close()
    xml = zipfile.ZipFile(base).read("xl/worksheets/sheet1.xml").decode()
    xml = xml.replace("</sheetData>", last + "</sheetData>")
    rewrite_zip(base, path, {"xl/worksheets/sheet1.xml": xml.encode()})
    base.unlink()


def pivot_book(path: Path, source: str = "range") -> None:
    """The pivot fixture (source Data!A1:C4) without its refresh flag; `source` "range" keeps
    the source a range, "name" makes it the defined name Src (=Data!$A$1:$C$4), "table" the
    table Sales over Data!A1:C4."""
    z = zipfile.ZipFile(PIVOT)
    cache = z.read(CACHE).decode().replace(' refreshOnLoad="1"', "")
    changes: dict[str, bytes | None] = {}
    extra: dict[str, bytes] = {}
    if source == "name":
        cache = cache.replace('<worksheetSource ref="A1:C4" sheet="Data"/>', '<worksheetSource name="Src"/>')
        wb = z.read("xl/workbook.xml").decode().replace(
            "</sheets>", "</sheets><definedNames><definedName name=\"Src\">Data!$A$1:$C$4</definedName></definedNames>")
        changes["xl/workbook.xml"] = wb.encode()
    elif source == "table":
        cache = cache.replace('<worksheetSource ref="A1:C4" sheet="Data"/>', '<worksheetSource name="Sales"/>')
        sheet = z.read("xl/worksheets/sheet1.xml").decode().replace(
            "</sheetData>", '</sheetData><tableParts count="1"><tablePart r:id="rIdT"/></tableParts>')
        changes["xl/worksheets/sheet1.xml"] = sheet.encode()
        ct = z.read("[Content_Types].xml").decode().replace("</Types>", (
            '<Override PartName="/xl/tables/table1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml"/></Types>'))
        changes["[Content_Types].xml"] = ct.encode()
        extra["xl/worksheets/_rels/sheet1.xml.rels"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rIdT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/table" '
            'Target="../tables/table1.xml"/></Relationships>').encode()
        extra["xl/tables/table1.xml"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="Sales" '
            'displayName="Sales" ref="A1:C4"><autoFilter ref="A1:C4"/><tableColumns count="3">'
            '<tableColumn id="1" name="Region"/><tableColumn id="2" name="Product"/><tableColumn id="3" name="Sales"/>'
            '</tableColumns><tableStyleInfo name="TableStyleMedium2" showRowStripes="1"/></table>').encode()
    assert "refreshOnLoad" not in cache
    changes[CACHE] = cache.encode()
    rewrite_zip(PIVOT, path, changes, extra)


MACRO_NS = "http://schemas.microsoft.com/office/excel/2006/main"


def macro_book(path: Path) -> None:
    """Data: A1:A4 = 1..4, B1 = Macro1!A2*3; Macro1, an Excel 4 macro sheet (its part under
    xl/macrosheets/, its root xm:macrosheet): A1 = Data!A3*2, A2 = 5, A3 = A2+1."""
    base = path.with_suffix(".base.xlsx")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 5):
        ws.cell(r, 1, r)
    ws["B1"] = "=Macro1!A2*3"
    mac = wb.create_sheet("Macro1")
    mac["A1"] = "=Data!A3*2"
    mac["A2"] = 5
    mac["A3"] = "=A2+1"
    wb.save(base)
    z = zipfile.ZipFile(base)
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    sheet = z.read("xl/worksheets/sheet2.xml").decode()
    sheet = sheet.replace(f'<worksheet xmlns="{main}">', f'<xm:macrosheet xmlns="{main}" xmlns:xm="{MACRO_NS}">')
    sheet = sheet.replace("</worksheet>", "</xm:macrosheet>")
    rels = z.read("xl/_rels/workbook.xml.rels").decode()
    rels, n = re.subn(r'Type="[^"]*/worksheet" Target="/xl/worksheets/sheet2.xml"',
                      'Type="http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet" '
                      'Target="/xl/macrosheets/sheet1.xml"', rels)
    ct = z.read("[Content_Types].xml").decode()
    ct, k = re.subn(r'PartName="/xl/worksheets/sheet2.xml" ContentType="[^"]*"',
                    'PartName="/xl/macrosheets/sheet1.xml" ContentType="application/vnd.ms-excel.macrosheet+xml"', ct)
    assert "xm:macrosheet" in sheet and n == 1 and k == 1
    rewrite_zip(base, path, {"xl/worksheets/sheet2.xml": None, "xl/_rels/workbook.xml.rels": rels.encode(),
                             "[Content_Types].xml": ct.encode()}, {"xl/macrosheets/sheet1.xml": sheet.encode()})
    base.unlink()
