"""Formula texts read from a file are shown as Excel shows them: without the "_xlfn.",
"_xlfn._xlws." and "_xlpm." prefixes files store before newer functions and LET/LAMBDA
parameters (=LET(x,2,x*3), not _xlfn.LET(_xlpm.x,2,_xlpm.x*3)), in the fast reader's formulas(),
both readers' defined names, the diff, the editor's reads; dependency_query reads such formulas
whole. The writer stores the prefixes again, as openpyxl reads back."""
import io
import zipfile

import openpyxl
import xlsxwriter

import tavro

SHOWN = {(1, 2): "=LET(x,A2,x*3)", (2, 2): "=XLOOKUP(1,A2:A3,B2:B3)", (3, 2): "=LAMBDA(a,a+A2)(2)",
         (4, 2): '=CONCAT("_xlfn.",A2)'}
STORED = {"C2": "_xlfn.LET(_xlpm.x,A2,_xlpm.x*3)", "C3": "_xlfn.XLOOKUP(1,A2:A3,B2:B3)",
          "C4": "_xlfn.LAMBDA(_xlpm.a,_xlpm.a+A2)(2)", "C5": '_xlfn.CONCAT("_xlfn.",A2)'}


def book(path, factor):
    """A workbook by XlsxWriter, which stores the formulas with their prefixes as Excel does."""
    wb = xlsxwriter.Workbook(str(path), {"use_future_functions": False})
    ws = wb.add_worksheet("S")
    ws.write_row(0, 0, ["key", "value", "formula"])
    ws.write_row(1, 0, [1, 10 * factor])
    ws.write_row(2, 0, [2, 20])
    for a1, text in STORED.items():
        ws.write_formula(a1, "=" + text.replace("*3", f"*{3 * factor}"), None, 0)
    wb.define_name("Twice", "=_xlfn.LAMBDA(_xlpm.v,_xlpm.v*2)")
    wb.close()


def test_readers_diff_and_editor_show_the_texts_without_prefixes(tmp_path):
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    book(a, 1)
    book(b, 2)
    raw = zipfile.ZipFile(a).read("xl/worksheets/sheet1.xml").decode()
    assert "_xlfn.LET(_xlpm.x,A2,_xlpm.x*3)" in raw  # stored as Excel stores it
    sheet = tavro.read_excel_turbo(str(a)).load_sheet(0, features=["formulas"])
    texts = {(r["row"] + 1, r["col"]): r["text"] for r in sheet.formulas().to_pylist()}
    assert texts == {k: v[1:] for k, v in SHOWN.items()}
    reader = tavro.read_excel_turbo(str(a))
    reader.load_sheet(0, features=["defined_names"])
    assert [n["value"] for n in reader.defined_names()] == ["LAMBDA(v,v*2)"]
    assert [n.formula for n in tavro.read_excel(str(a)).defined_names()] == ["LAMBDA(v,v*2)"]
    cells = tavro.diff_workbooks(str(a), str(b))["cells"]
    assert {(c["cell"], c["before"], c["after"]) for c in cells if c["kind"] == "formula_changed"} == {
        ("C2", "LET(x,A2,x*3)", "LET(x,A2,x*6)")}
    e = tavro.edit_excel(str(a))
    assert [e["S"][f"C{r}"] for r in range(2, 6)] == [SHOWN[(r - 1, 2)] for r in range(2, 6)]


def test_dependency_query_reads_let_and_lambda_whole(tmp_path):
    # The names LET and LAMBDA bind (stored with "_xlpm.") are values of the formula, not
    # defined names the query cannot follow.
    path = tmp_path / "a.xlsx"
    book(path, 1)
    got = tavro.dependency_query(str(path), [(0, 1, 2), (0, 3, 2)], "precedents")
    assert got["cells"] == [(0, 1, 0)] and got["unresolved"] == [] and got["complete"]


def test_the_writer_stores_the_prefixes_again():
    sheet = {"name": "S", "rows": [["key", "value"], [1, 10], [2, 20]], "formulas": SHOWN}
    data = tavro.write_excel_turbo_bytes([sheet])
    raw = zipfile.ZipFile(io.BytesIO(data)).read("xl/worksheets/sheet1.xml").decode()
    for stored in STORED.values():
        assert stored.replace('"', "&quot;") in raw or stored in raw, stored
    read = tavro.read_excel_turbo(io.BytesIO(data)).load_sheet(0, features=["formulas"]).formulas().to_pylist()
    assert {(r["row"] + 1, r["col"]): "=" + r["text"] for r in read} == SHOWN
    assert openpyxl.load_workbook(io.BytesIO(data))["S"]["C2"].value == "=" + STORED["C2"]


# Formula texts holding line ends as producers store them: a raw CR LF, a lone raw CR, a CR as a
# character reference, and the same inside an element with markup (a comment), which reads
# through the slower path.
LINE_END_FORMULAS = [
    'A1&amp;"a\r\nb"',
    'A1&amp;"a\rb"',
    'A1&amp;"c&#13;d"',
    'A1&amp;"a\r\nb"&amp;"c&#13;d"',
    'A1<!-- x -->&amp;"a\r\nb"&amp;"c&#13;d"',
]


def test_formula_line_ends_read_as_an_xml_reader_reads_them():
    import xml.etree.ElementTree as ET

    from xlsx_build import package

    rows = '<row r="1"><c r="B1" t="inlineStr"><is><t>head</t></is></c></row>'
    rows += "".join(f'<row r="{i}"><c r="B{i}"><f>{f}</f><v>0</v></c></row>'
                    for i, f in enumerate(LINE_END_FORMULAS, start=2))
    data = package([("S", rows)])
    part = zipfile.ZipFile(io.BytesIO(data)).read("xl/worksheets/sheet1.xml")
    assert b"\r\n" in part and b"&#13;" in part
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    want = {int(c.get("r")[1:]): "".join(c.find("m:f", ns).itertext())
            for c in ET.fromstring(part).iterfind(".//m:c", ns) if c.find("m:f", ns) is not None}
    assert want[2] == want[3] == 'A1&"a\nb"' and want[4] == 'A1&"c\rd"'  # what an XML reader gives
    assert want[5] == want[6] == 'A1&"a\nb"&"c\rd"'
    assert openpyxl.load_workbook(io.BytesIO(data))["S"]["B5"].value == '=A1&"a\nb"&"c\rd"'
    sheet = tavro.read_excel_turbo(io.BytesIO(data)).load_sheet(0, features=["formulas"])
    # formulas() counts data rows, after the header row
    assert {r["row"] + 2: r["text"] for r in sheet.formulas().to_pylist()} == want
    e = tavro.edit_excel(io.BytesIO(data))
    assert {r: e["S"][f"B{r}"] for r in want} == {r: "=" + t for r, t in want.items()}
