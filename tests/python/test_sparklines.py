"""read_sparklines and splice_sparklines: XlsxWriter's sparklines read back, groups spliced and read
again, the block's place checked with an XML parser, and LibreOffice opening the spliced package."""
import shutil
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest
import xlsxwriter

import tavro._tavro as m

SPARK_URI = "{05C60535-1F16-4fd2-B633-F4F36F0B64E0}"
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def group(kind="line", sparklines=(("S!A1:D1", "F1"),), **kw):
    g = {"kind": kind, "sparklines": [{"source": s, "location": loc} for s, loc in sparklines],
         "color_series": None, "color_negative": None, "markers": False, "high": False, "low": False,
         "display_empty_as": "gap"}
    g.update(kw)
    return g


def for_splice(g):
    # None means "absent", which the splice takes as a missing key.
    return {k: v for k, v in g.items() if v is not None}


GROUPS = [
    group(),
    group("column", color_series="FFC00000", color_negative="FF00FF00", markers=True),
    group("stacked", high=True, low=True, display_empty_as="span"),
    group("line", (("'My sheet'!A1:A9", "B1"), ("Data!B1:B9 & x<y", "B2")), display_empty_as="zero"),
    group("column", (), color_series='R"&<'),
]


def xlsxwriter_book(path, data_bar=False, sparklines=True, sheets=("S",)):
    wb = xlsxwriter.Workbook(str(path))
    for name in sheets:
        ws = wb.add_worksheet(name)
        ws.write_row("A1", [1, -2, 3, 4])
        if sparklines:
            ws.add_sparkline("F1", {"range": f"{name}!A1:D1", "type": "column", "markers": True, "high_point": True,
                                    "series_color": "#C00000", "negative_color": "#00FF00"})
            ws.add_sparkline("F2", {"range": f"{name}!A1:D1", "empty_cells": "zero"})
        if data_bar:
            ws.conditional_format("A1:D1", {"type": "data_bar", "data_bar_2010": True})
    wb.close()


def sheet_part(path, name="xl/worksheets/sheet1.xml"):
    with zipfile.ZipFile(path) as z:
        return z.read(name)


def replace_part(src, dst, name, data):
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            zout.writestr(info.filename, data if info.filename == name else zin.read(info))


def test_xlsxwriter_sparklines_read_as_written(tmp_path):
    path = tmp_path / "s.xlsx"
    xlsxwriter_book(path, data_bar=True)
    got = m.read_sparklines(str(path), 0)
    # XlsxWriter writes the group of the last sparkline added first; "zero" is left out as the default.
    assert got == [group("line", (("S!A1:D1", "F2"),), display_empty_as="zero"),
                   group("column", (("S!A1:D1", "F1"),), color_series="FFC00000", color_negative="FF00FF00",
                         markers=True, high=True, display_empty_as="gap")]
    assert list(got[0]) == ["kind", "sparklines", "color_series", "color_negative", "markers", "high", "low",
                            "display_empty_as"]
    assert m.read_sparklines(str(path), 5) == []


@pytest.mark.parametrize("data_bar", [False, True])
@pytest.mark.parametrize("existing", [False, True])
def test_read_splice_read_is_equal(tmp_path, data_bar, existing):
    path = tmp_path / "s.xlsx"
    xlsxwriter_book(path, data_bar=data_bar, sparklines=existing)
    xml = sheet_part(path)
    spliced = m.splice_sparklines(xml, [for_splice(g) for g in GROUPS])
    out = tmp_path / "out.xlsx"
    replace_part(path, out, "xl/worksheets/sheet1.xml", spliced)
    assert m.read_sparklines(str(out), 0) == GROUPS
    # Spliced again with what was read, nothing moves.
    assert m.splice_sparklines(spliced, [for_splice(g) for g in m.read_sparklines(str(out), 0)]) == spliced
    # Well-formed, with one sparkline extension, a child of the worksheet's own extLst (the last
    # child of the root), never of a conditional format's.
    root = ET.fromstring(spliced)
    assert root[-1].tag == MAIN + "extLst"
    exts = [e for e in root.iter(MAIN + "ext") if e.get("uri") == SPARK_URI]
    assert len(exts) == 1 and exts[0] in list(root[-1])
    for rule in root.iter(MAIN + "cfRule"):
        assert all(e.get("uri") != SPARK_URI for e in rule.iter(MAIN + "ext"))
    if data_bar:  # the data bar's own extensions are still there, untouched
        assert b"{78C0D931-6437-407d-A8EE-F0AAD7539E65}" in spliced and b"<x14:id>" in spliced


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_opens_the_spliced_package(tmp_path):
    path = tmp_path / "s.xlsx"
    xlsxwriter_book(path, data_bar=True, sparklines=False)
    out = tmp_path / "spliced.xlsx"
    replace_part(path, out, "xl/worksheets/sheet1.xml", m.splice_sparklines(sheet_part(path), [for_splice(GROUPS[1])]))
    subprocess.run(["soffice", f"-env:UserInstallation=file://{tmp_path}/lo", "--headless", "--convert-to",
                    "xlsx:Calc MS Excel 2007 XML", "--outdir", str(tmp_path / "lo_out"), str(out)],
                   check=True, capture_output=True, timeout=240)
    back = m.read_sparklines(str(tmp_path / "lo_out" / "spliced.xlsx"), 0)
    assert [(g["kind"], g["sparklines"], g["color_series"]) for g in back] == [
        ("column", GROUPS[1]["sparklines"], "FFC00000")]


def test_sheet_index_is_the_tab_position(tmp_path):
    path = tmp_path / "three.xlsx"
    xlsxwriter_book(path, sheets=("A", "B", "C"))
    # Reorder the tabs in the workbook part: C, A, B. The parts keep their names.
    with zipfile.ZipFile(path) as z:
        wb = z.read("xl/workbook.xml").decode()
    sheets = wb[wb.index("<sheets>") + 8:wb.index("</sheets>")]
    tags = [t + "/>" for t in sheets.split("/>") if t]
    reordered = wb.replace(sheets, tags[2] + tags[0] + tags[1])
    out = tmp_path / "reordered.xlsx"
    replace_part(path, out, "xl/workbook.xml", reordered.encode())
    sources = [m.read_sparklines(str(out), i)[0]["sparklines"][0]["source"] for i in range(3)]
    assert sources == ["C!A1:D1", "A!A1:D1", "B!A1:D1"]


ARG_ERRORS = [
    (lambda: m.splice_sparklines(bytearray(b"<worksheet/>"), []), TypeError, "sheet_xml"),
    (lambda: m.splice_sparklines(b"<worksheet></worksheet>", {"kind": "line"}), ValueError,
     "sparkline groups must be a list of dicts"),
    (lambda: m.splice_sparklines(b"<worksheet></worksheet>", [1]), ValueError, "sparkline group must be a dict"),
    (lambda: m.splice_sparklines(b"<worksheet></worksheet>", [{}]), ValueError, "sparkline group missing 'kind'"),
    (lambda: m.splice_sparklines(b"<worksheet></worksheet>", [{"kind": "bar", "sparklines": 5}]), ValueError,
     "'sparklines' must be a list"),
    (lambda: m.splice_sparklines(b"<worksheet></worksheet>", [{"kind": "line", "sparklines": [1]}]), ValueError,
     "each sparkline must be a dict"),
    (lambda: m.splice_sparklines(b"<worksheet></worksheet>", [{"kind": "Line"}]), ValueError,
     "sparkline kind must be 'line' | 'column' | 'stacked'; got \"Line\""),
    (lambda: m.splice_sparklines(b"<worksheet></worksheet>", [group()]), TypeError, "color_series"),
    (lambda: m.splice_sparklines(b"<worksheet></worksheet>", [{"kind": "line", "markers": 1}]), TypeError, "markers"),
    (lambda: m.splice_sparklines(b"", []), m.ArrowError,
     "^tavro error: format error: worksheet part has no </worksheet>$"),
    (lambda: m.splice_sparklines(b"<x:worksheet xmlns:x='u'>", []), m.ArrowError, "has no </worksheet>"),
    (lambda: m.read_sparklines("/nonexistent/file.xlsx", 0), m.ArrowError, "^tavro error: io error: "),
    (lambda: m.read_sparklines("x.xlsx", -1), OverflowError, "sheet_index"),
    (lambda: m.read_sparklines("x.xlsx", "0"), TypeError, "sheet_index"),
]


@pytest.mark.parametrize("call,exc,text", ARG_ERRORS)
def test_argument_and_input_errors(call, exc, text):
    with pytest.raises(exc, match=text):
        call()


def test_a_group_with_only_its_kind(tmp_path):
    out = m.splice_sparklines(b"<worksheet><sheetData/></worksheet>", [{"kind": "stacked"}])
    assert out == (b'<worksheet><sheetData/><extLst><ext uri="' + SPARK_URI.encode() + b'" xmlns:x14="http://schemas.'
                   b'microsoft.com/office/spreadsheetml/2009/9/main"><x14:sparklineGroups xmlns:xm="http://schemas.'
                   b'microsoft.com/office/excel/2006/main"><x14:sparklineGroup type="stacked" displayEmptyCellsAs='
                   b'"gap"><x14:sparklines></x14:sparklines></x14:sparklineGroup></x14:sparklineGroups></ext>'
                   b'</extLst></worksheet>')
