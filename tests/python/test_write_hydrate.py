"""Worksheet parts read back into the write model, compared with what openpyxl reads from the
same package (values, formulas, cached results) and with the part's own attributes read by
ElementTree (style indices, dimension)."""
import datetime
import io
import pathlib
import tempfile
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest
import xlsxwriter
from openpyxl.utils.datetime import to_excel
from openpyxl.worksheet.formula import ArrayFormula

import _tavro_testhooks as hooks
from xlsx_build import package

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def parts_of(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def hydrated(data, sheet="xl/worksheets/sheet1.xml"):
    parts = parts_of(data)
    return hooks.hydrate_sheet(parts[sheet], parts.get("xl/sharedStrings.xml")), parts[sheet]


def ours_by_cell(sheet):
    """{(row, col): (kind, value, extra, format)} and a check that the model's order holds."""
    out = {}
    last_row = 0
    for number, _height, _hidden, cells in sheet["rows"]:
        assert number > last_row
        last_row = number
        last_col = 0
        for col, kind, value, extra, fmt in cells:
            assert col > last_col
            last_col = col
            out[(number, col)] = (kind, value, extra, fmt)
    return out


def openpyxl_value(v, epoch=None):
    if isinstance(v, ArrayFormula):
        return ("formula", v.text.lstrip("="), v.ref)
    if isinstance(v, str) and v.startswith("="):
        return ("formula", v[1:], None)
    if isinstance(v, bool):
        return ("bool", v, None)
    if isinstance(v, (int, float)):
        return ("number", float(v), None)
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
        return ("number", float(to_excel(v, epoch) if epoch else to_excel(v)), None)
    if isinstance(v, str) and v in ("#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!"):
        return ("error", v, None)
    return ("string", v, None)


def ours_value(kind, value, extra):
    if kind == "formula":
        fkind, _cached = extra
        return ("formula", value.lstrip("="), fkind[1] if isinstance(fkind, tuple) else None)
    return (kind, value, None)


def worksheet_parts(data):
    """The worksheet part names in workbook order, through the workbook's relationships."""
    parts = parts_of(data)
    rels = ET.fromstring(parts["xl/_rels/workbook.xml.rels"])
    target = {r.get("Id"): r.get("Target") for r in rels if r.get("Type").endswith("/worksheet")}
    book = ET.fromstring(parts["xl/workbook.xml"])
    rid = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
    out = []
    for sh in book.iter(MAIN + "sheet"):
        t = target.get(sh.get(rid))
        if t is None:  # a chart sheet
            continue
        out.append(t.lstrip("/") if t.startswith("/") else "xl/" + t)
    return out


def compare_with_openpyxl(data, sheet_index=0):
    sheet, part = hydrated(data, worksheet_parts(data)[sheet_index])
    ours = ours_by_cell(sheet)

    wb = openpyxl.load_workbook(io.BytesIO(data))
    cached_wb = openpyxl.load_workbook(io.BytesIO(data), data_only=True)
    ws, cws = wb.worksheets[sheet_index], cached_wb.worksheets[sheet_index]
    theirs = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                theirs[(c.row, c.column)] = openpyxl_value(c.value, wb.epoch)
    # Cells we hold with a value are exactly the cells openpyxl holds with one. openpyxl turns
    # numbers under time formats into times and durations, which do not convert back exactly.
    valued = {k: ours_value(*v[:3]) for k, v in ours.items() if v[0] != "empty"}
    assert valued.keys() == theirs.keys()
    for k, want in theirs.items():
        if want[0] == "number" and valued[k][0] == "number":
            assert valued[k][1] == pytest.approx(want[1], rel=1e-12, abs=1e-12), k
        else:
            assert valued[k] == want, k

    # Cached formula results as openpyxl reads them with data_only.
    for key, (kind, _value, extra, _fmt) in ours.items():
        if kind != "formula":
            continue
        cached = extra[1]
        want = cws.cell(*key).value
        if cached is None:
            assert want is None, key
        else:
            assert openpyxl_value(want, wb.epoch)[:2] == (cached[0], float(cached[1]) if cached[0] == "number" else cached[1])

    # Style indices and the dimension, straight from the part.
    root = ET.fromstring(part)
    for c in root.iter(MAIN + "c"):
        ref = c.get("r")
        col = openpyxl.utils.cell.column_index_from_string("".join(ch for ch in ref if ch.isalpha()))
        row = int("".join(ch for ch in ref if ch.isdigit()))
        s = c.get("s")
        assert ours[(row, col)][3] == (int(s) if s is not None else None), ref
    dim = root.find(MAIN + "dimension")
    assert sheet["dimension"] == (dim.get("ref") if dim is not None else None)
    return sheet


def xlsxwriter_book(constant_memory=False):
    # Writing row by row (constant_memory, which needs a file) makes XlsxWriter write every
    # string inline.
    tmp = tempfile.TemporaryDirectory()
    path = pathlib.Path(tmp.name) / "book.xlsx"
    wb = xlsxwriter.Workbook(str(path), {"constant_memory": constant_memory})
    ws = wb.add_worksheet()
    bold = wb.add_format({"bold": True})
    money = wb.add_format({"num_format": "#,##0.00"})
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_string(0, 0, "name", bold)
    ws.write_string(0, 1, "amount", bold)
    ws.write_string(0, 2, "when")
    for i in range(1, 6):
        ws.write_string(i, 0, f"item {i % 3} & <co>")
        ws.write_number(i, 1, i * 1.25, money)
        ws.write_datetime(i, 2, datetime.datetime(2024, 1, i), date)
    ws.write_boolean(6, 0, True)
    ws.write_boolean(6, 1, False)
    ws.write_formula(7, 1, "=SUM(B2:B6)", money, 18.75)
    ws.write_formula(7, 2, '=IF(B8>1,"big","small")', None, "big")
    ws.write_formula(7, 3, "=1/0", None, "#DIV/0!")
    ws.write_array_formula(8, 0, 10, 0, "{=B2:B4*2}", None, 2.5)
    ws.write_blank(9, 3, None, bold)
    ws.write_string(11, 5, "  spaced  ")
    ws.write_string(11, 6, "line\nbreak")
    ws.write_number(1000, 20, -0.5)
    wb.close()
    data = path.read_bytes()
    tmp.cleanup()
    return data


def openpyxl_book():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "text"
    ws["B1"] = 42
    ws["C1"] = 3.5
    ws["D1"] = True
    ws["E1"] = "=B1*C1"
    ws["A2"] = "text"
    ws["B2"] = "ünïcödé ✓"
    ws["B2"].font = openpyxl.styles.Font(italic=True)
    ws["C2"].number_format = "0.000"
    ws["F5"] = '=CONCAT("a","b")'
    ws["A3"] = ArrayFormula("A3:A4", "=B1:B2*2")
    ws.row_dimensions[5].height = 30
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


@pytest.mark.parametrize("make", [xlsxwriter_book, lambda: xlsxwriter_book(constant_memory=True),
                                  openpyxl_book], ids=["xlsxwriter", "xlsxwriter_constant_memory", "openpyxl"])
def test_writer_packages_read_back_as_openpyxl_reads_them(make):
    compare_with_openpyxl(make())


FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"


@pytest.mark.parametrize("name", [
    "multiformat/types_libreoffice.xlsx", "multiformat/types.xlsx", "styles/openpyxl_styles.xlsx",
    "styles/xlsxwriter_styles.xlsx", "meta/openpyxl_meta.xlsx", "meta/xlsxwriter_meta.xlsx",
    "structure/xlsxwriter.xlsx", "structure/openpyxl.xlsx", "structure/phonetic.xlsx", "reader/xw_chart_1904.xlsx",
    "structure5/pivot.xlsx",
])
def test_fixture_packages_read_back_as_openpyxl_reads_them(name):
    data = (FIXTURES / name).read_bytes()
    for i in range(len(worksheet_parts(data))):
        compare_with_openpyxl(data, i)


def test_inline_strings_and_shared_formulas_as_openpyxl_reads_them():
    data = package([("S", (
        '<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve"> lead</t></is></c>'
        '<c r="B1" t="inlineStr"><is><r><rPr><b/></rPr><t>bo</t></r><r><t>ld</t></r></is></c>'
        '<c r="C1" t="s"><v>1</v></c><c r="D1"><f t="shared" ref="D1:D3" si="0">A1&amp;"x"</f><v>0</v></c></row>'
        '<row r="2"><c r="D2"><f t="shared" si="0"/></c><c r="E2"><f t="shared" ref="E2:F2" si="1">$B$1+C2</f></c>'
        '<c r="F2"><f t="shared" si="1"/></c></row>'
        '<row r="3"><c r="D3"><f t="shared" si="0"/></c></row>'))], shared_strings=["zero", "one"])
    sheet = compare_with_openpyxl(data)
    cells = ours_by_cell(sheet)
    assert cells[(1, 1)][:2] == ("string", " lead")
    assert cells[(1, 2)][:2] == ("string", "bold")
    assert cells[(3, 4)][:2] == ("formula", 'A3&"x"')
    assert cells[(2, 6)][:2] == ("formula", "$B$1+D2")


def test_row_heights_and_column_spans():
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet()
    ws.set_column(1, 3, 20)
    ws.set_column(5, 5, None, None, {"hidden": True})
    ws.set_row(2, 33.5)
    ws.set_row(4, None, None, {"hidden": True})
    ws.write_number(2, 0, 1)
    ws.write_number(4, 0, 2)
    wb.close()
    sheet, _ = hydrated(buf.getvalue())
    ref = openpyxl.load_workbook(io.BytesIO(buf.getvalue())).active
    rows = {n: (h, hidden) for n, h, hidden, _cells in sheet["rows"]}
    assert rows[3] == (ref.row_dimensions[3].height, False)
    assert rows[5][1] is True and ref.row_dimensions[5].hidden
    spans = {(a, b): (w, hidden) for a, b, w, hidden in sheet["cols"]}
    assert spans[(2, 4)][0] == pytest.approx(ref.column_dimensions["B"].width)
    assert spans[(6, 6)][1] is True and ref.column_dimensions["F"].hidden


@pytest.mark.parametrize("body, message", [
    ('<row r="0"><c><v>1</v></c></row>', "row number 0"),
    ('<row r="1"><c r="XFE1"><v>1</v></c></row>', "past the last column"),
])
def test_off_grid_parts_are_refused(body, message):
    data = package([("S", body)])
    with pytest.raises(ValueError, match=message):
        hydrated(data)
