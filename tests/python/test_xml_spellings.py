"""A package reads the same whatever the spelling of its XML: every form the XML grammar allows
(white space, quotes, end tags, namespace prefixes, byte-order marks and UTF-16, comments and
processing instructions, CDATA) gives equal values, errors, formulas and features; a part that is
not XML at all is a format error, never an empty result."""
import datetime
import io
import pathlib
import re
import xml.etree.ElementTree as ET
import zipfile

import pyarrow as pa
import pytest
import xlsxwriter

import tavro._tavro as m
from xml_respell import CT_NS, MAIN_NS, PKG_REL_NS, STANDARD_DECL, Spelling, is_xml_part, respell_package, serialise
from turbo_accessors import READER_ACCESSORS, SHEET_ACCESSORS, SHEET_PROPERTIES

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"


# ---------------------------------------------------------------------------------------------
# What a package reads as, and how two reads differ


def _call(fn):
    try:
        return fn()
    except (m.TavroError, m.ArrowError) as e:
        return ("raised", type(e).__name__, str(e))


def read_all(path):
    """Everything the reader gives for a package: per sheet the values-only load and every accessor
    of a load with all features; the reader's own accessors after the loads."""
    reader = m.read_excel_turbo(str(path))
    out = {"sheet_names": reader.sheet_names}
    for i, name in enumerate(reader.sheet_names):
        values = _call(lambda: reader.load_sheet(i))
        if isinstance(values, tuple):
            out[f"{i}/values"] = values
        else:
            for n in ("to_arrow", "cell_errors", "formulas"):
                out[f"{i}/values/{n}()"] = getattr(values, n)()
        by_name = _call(lambda: reader.load_sheet(name))
        out[f"{i}/by_name"] = by_name if isinstance(by_name, tuple) else by_name.to_arrow()
        full = _call(lambda: reader.load_sheet(i, features="all"))
        if isinstance(full, tuple):
            out[f"{i}/all"] = full
            continue
        for n in SHEET_ACCESSORS:
            out[f"{i}/all/{n}()"] = _call(getattr(full, n))
        for n in SHEET_PROPERTIES:
            out[f"{i}/all/{n}"] = getattr(full, n)
    for n in READER_ACCESSORS:
        out[f"reader/{n}()"] = _call(getattr(reader, n))
    out["reader/date1904"] = reader.date1904
    out["reader/has_vba"] = reader.has_vba
    return out


def _same(a, b):
    if isinstance(a, pa.RecordBatch) or isinstance(b, pa.RecordBatch):
        return isinstance(a, pa.RecordBatch) and isinstance(b, pa.RecordBatch) and a.equals(b)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    return a == b


def _show(v):
    if isinstance(v, pa.RecordBatch):
        return f"{v.schema.names} {v.to_pydict()}"[:400]
    return repr(v)[:400]


def assert_reads_equal(plain, respelled):
    want, got = read_all(plain), read_all(respelled)
    diffs = [f"{k}:\n  plain:     {_show(want.get(k))}\n  respelled: {_show(got.get(k))}"
             for k in list(want) + [k for k in got if k not in want] if not _same(want.get(k), got.get(k))]
    # A load that raised explains every accessor missing after it: show those first.
    diffs.sort(key=lambda d: "'raised'" not in d)
    assert not diffs, f"{len(diffs)} reads differ\n" + "\n".join(diffs[:8])


def assert_loads_fully(path):
    """The plain package itself reads without an error: two failures never count as equal reads."""
    failures = {k: v for k, v in read_all(path).items() if isinstance(v, tuple) and v[:1] == ("raised",)}
    assert not failures


# ---------------------------------------------------------------------------------------------
# The plain packages


def _zip(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)
    return buf.getvalue()


NS = f'xmlns="{MAIN_NS}"'
R_NS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
SML = "application/vnd.openxmlformats-officedocument.spreadsheetml"


def handmade():
    """Written by hand in the plainest spelling, with the constructs a byte scanner gets wrong
    first: relationship ids out of step with sheet positions (a lost r:id reads another sheet),
    a '>' in a sheet name, every cell type, shared and array formulas, styles whose order decides
    every cell's format, rich shared strings with markup characters and kept spaces."""
    sheet1 = (
        '<sheetPr><tabColor rgb="FF00B050"/></sheetPr><dimension ref="A1:F6"/>'
        '<sheetViews><sheetView tabSelected="1" workbookViewId="0"><pane ySplit="1" topLeftCell="A2" '
        'activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>'
        '<sheetFormatPr defaultRowHeight="15"/><cols><col min="1" max="2" width="12.5" customWidth="1"/>'
        '<col min="4" max="4" width="20" hidden="1" customWidth="1"/></cols>'
        "<sheetData>"
        '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="inlineStr"><is><t>when</t></is></c>'
        '<c r="D1" t="s"><v>2</v></c><c r="E1" t="inlineStr"><is><t>flag</t></is></c><c r="F1" t="inlineStr"><is><t>f</t></is></c></row>'
        '<row r="2" ht="22" customHeight="1"><c r="A2" s="1"><v>1.5</v></c><c r="B2" t="s"><v>3</v></c>'
        '<c r="C2" s="2"><v>44197</v></c><c r="D2" t="e"><v>#DIV/0!</v></c><c r="E2" t="b"><v>1</v></c>'
        '<c r="F2"><f t="shared" ref="F2:F5" si="0">A2*2</f><v>3</v></c></row>'
        '<row r="3" hidden="1"><c r="A3"><v>-2E3</v></c><c r="B3" t="inlineStr"><is><r><t>ab</t></r>'
        '<r><rPr><b/></rPr><t xml:space="preserve"> c&amp;d </t></r></is></c><c r="C3" s="2"><v>44198.5</v></c>'
        '<c r="D3" t="str"><f>"x"&amp;"&gt;y"</f><v>x&gt;y</v></c><c r="E3" t="b"><v>0</v></c>'
        '<c r="F3"><f t="shared" si="0"/><v>-4000</v></c></row>'
        '<row r="4"><c r="A4" s="1"/><c r="B4" t="s"><v>4</v></c><c r="D4" t="e"><v>#N/A</v></c>'
        '<c r="F4"><f t="shared" si="0"/><v>0</v></c></row>'
        '<row r="5"><c r="A5"><v>7</v></c><c r="B5" t="s"><v>2</v></c><c r="C5" s="2"><v>1</v></c>'
        '<c r="F5"><f t="shared" si="0"/><v>14</v></c></row>'
        '<row r="6"><c r="A6"><f t="array" ref="A6">SUM(A2:A5)</f><v>-1991.5</v></c><c r="B6" t="s"><v>5</v></c></row>'
        "</sheetData>"
        '<autoFilter ref="A1:F6"/><mergeCells count="1"><mergeCell ref="B5:C5"/></mergeCells>'
        '<dataValidations count="1"><dataValidation type="whole" allowBlank="1" sqref="A2:A6">'
        "<formula1>0</formula1><formula2>10</formula2></dataValidation></dataValidations>"
        '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>')
    sheet2 = ('<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>other</t></is></c></row>'
              '<row r="2"><c r="A2"><v>99</v></c></row></sheetData>')
    strings = ["name", "text", "a&lt;b &amp; c", "]]&gt; end", '<r><t>rich</t></r><r><rPr><i/></rPr>'
               '<t xml:space="preserve">  run </t></r>', "\u00e9t\u00e9 \u4e2d"]
    sst = "".join(f"<si>{s}</si>" if s.startswith("<r>") else f"<si><t>{s}</t></si>" for s in strings)
    styles = (
        f'<styleSheet {NS}><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd"/></numFmts>'
        '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="12"/>'
        '<color rgb="FFFF0000"/><name val="Arial"/></font></fonts>'
        '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
        '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        '<xf numFmtId="4" fontId="1" fillId="0" borderId="0" xfId="0" applyNumberFormat="1" applyFont="1"/>'
        '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
        '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>')
    files = {
        "[Content_Types].xml": (
            f'<Types xmlns="{CT_NS}"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            f'<Override PartName="/xl/workbook.xml" ContentType="{SML}.sheet.main+xml"/>'
            f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{SML}.worksheet+xml"/>'
            f'<Override PartName="/xl/worksheets/sheet2.xml" ContentType="{SML}.worksheet+xml"/>'
            f'<Override PartName="/xl/sharedStrings.xml" ContentType="{SML}.sharedStrings+xml"/>'
            f'<Override PartName="/xl/styles.xml" ContentType="{SML}.styles+xml"/></Types>'),
        "_rels/.rels": (f'<Relationships xmlns="{PKG_REL_NS}"><Relationship Id="rId1" Type="{DOC_REL}/officeDocument" '
                        'Target="xl/workbook.xml"/></Relationships>'),
        # The second sheet comes first among the parts and the relationships.
        "xl/workbook.xml": (f'<workbook {NS} {R_NS}><workbookPr defaultThemeVersion="124226"/><sheets>'
                            '<sheet name="Fi&gt;rst" sheetId="1" r:id="rId2"/><sheet name="Second" sheetId="2" '
                            'state="hidden" r:id="rId1"/></sheets><definedNames><definedName name="total">'
                            "'Fi&gt;rst'!$A$2:$A$5</definedName></definedNames></workbook>"),
        "xl/_rels/workbook.xml.rels": (
            f'<Relationships xmlns="{PKG_REL_NS}">'
            f'<Relationship Id="rId1" Type="{DOC_REL}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{DOC_REL}/worksheet" Target="worksheets/sheet2.xml"/>'
            f'<Relationship Id="rId3" Type="{DOC_REL}/sharedStrings" Target="sharedStrings.xml"/>'
            f'<Relationship Id="rId4" Type="{DOC_REL}/styles" Target="styles.xml"/></Relationships>'),
        "xl/worksheets/sheet1.xml": f"{STANDARD_DECL}<worksheet {NS} {R_NS}>{sheet2}</worksheet>",
        "xl/worksheets/sheet2.xml": f"{STANDARD_DECL}<worksheet {NS} {R_NS}>{sheet1}</worksheet>",
        "xl/sharedStrings.xml": f'<sst {NS} count="{len(strings)}" uniqueCount="{len(strings)}">{sst}</sst>',
        "xl/styles.xml": styles,
    }
    return _zip(files)


def by_xlsxwriter():
    """A workbook with most features a writer library produces, one of them on a sheet whose
    name holds a '>'."""
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    wb.set_properties({"title": "Spellings <&>", "author": "Tavro tests"})
    ws = wb.add_worksheet("Fi>rst")
    bold = wb.add_format({"bold": True, "font_color": "#FF0000", "bg_color": "#FFFF00", "border": 1})
    date = wb.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    money = wb.add_format({"num_format": "#,##0.00;[Red]-#,##0.00"})
    ws.write_row(0, 0, ["n", "label", "when", "flag", "calc", "note"], bold)
    for i in range(1, 40):
        ws.write_number(i, 0, i * 1.25 - 3, money if i % 3 else None)
        ws.write_string(i, 1, f"cat{i % 5}" if i % 7 else f" spaced <{i}> & \"q\" ")
        ws.write_datetime(i, 2, datetime.datetime(2021, 3, 1, 12) + datetime.timedelta(days=i), date)
        ws.write_boolean(i, 3, i % 2 == 0)
        ws.write_formula(i, 4, f"=A{i + 1}*2", None, (i * 1.25 - 3) * 2)
    ws.write_formula(40, 4, "=1/0", None, "#DIV/0!")
    ws.write_array_formula("F2:F3", "{=A2:A3*10}", None, -17.5)
    ws.write_rich_string(41, 1, "plain ", bold, "bold", " tail")
    ws.write_url(42, 1, "https://example.com/a?b=1&c=2", string="link")
    ws.write_comment(1, 1, "a note\nwith two lines", {"author": "Ann"})
    ws.merge_range("A45:C45", "merged", bold)
    ws.data_validation("A2:A40", {"validate": "decimal", "criteria": "between", "minimum": -5, "maximum": 100,
                                  "input_message": "a < b & c"})
    ws.conditional_format("A2:A40", {"type": "cell", "criteria": ">", "value": 10, "format": bold})
    ws.conditional_format("C2:C40", {"type": "3_color_scale"})
    ws.freeze_panes(1, 1)
    ws.autofilter("A1:F40")
    ws.set_column("B:B", 24)
    ws.set_row(5, 30, None, {"hidden": True})
    ws.set_landscape()
    ws.set_header("&LLeft &CTitle && more")
    ws.protect("", {"format_cells": True})
    ws.set_tab_color("#00AA00")
    t = wb.add_worksheet("Table")
    t.add_table("A1:C4", {"data": [[1, "a", 2.5], [2, "b", None], [3, "c", -1]],
                          "columns": [{"header": "id"}, {"header": "name"}, {"header": "v"}]})
    t.insert_image("E2", str(FIXTURES / "charts" / "red.png"))
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Table!$A$2:$A$4", "name": "ids"})
    t.insert_chart("E8", chart)
    wb.define_name("picked", "='Fi>rst'!$A$2:$A$9")
    wb.close()
    return buf.getvalue()


PLAINS = {
    "handmade": handmade,
    "xlsxwriter": by_xlsxwriter,
    "openpyxl_meta": lambda: (FIXTURES / "meta" / "openpyxl_meta.xlsx").read_bytes(),
}

ALL = None  # every XML part
SML_PARTS = frozenset({MAIN_NS})
PACKAGE_PARTS = frozenset({PKG_REL_NS, CT_NS})
UTF16_DECL = STANDARD_DECL.replace("UTF-8", "UTF-16")

# (id, spelling, which parts). Each spelling alone, then all of them at once.
CASES = [
    ("space_after_name", Spelling(after_name="\n\t"), ALL),
    ("space_between_attributes", Spelling(between="\r\n\t "), ALL),
    ("space_around_equals", Spelling(eq=" \t=\n "), ALL),
    ("space_before_close", Spelling(before_end="\n\t ", in_end_tag="\r\n"), ALL),
    ("single_quotes", Spelling(quote="'"), ALL),
    ("explicit_end_tags", Spelling(explicit_end=True), ALL),
    ("prefixed_main_namespace", Spelling(prefix="x", prefix_ns=SML_PARTS), ALL),
    ("prefixed_sheet_only", Spelling(prefix="x", prefix_ns=SML_PARTS), r"^xl/worksheets/"),
    ("prefixed_shared_strings_only", Spelling(prefix="ss", prefix_ns=SML_PARTS), r"^xl/sharedStrings\.xml$"),
    ("prefixed_workbook_and_styles", Spelling(prefix="x", prefix_ns=SML_PARTS), r"^xl/(workbook|styles)\.xml$"),
    ("prefixed_rels_and_content_types", Spelling(prefix="pr", prefix_ns=PACKAGE_PARTS), ALL),
    ("bom_and_declaration", Spelling(encoding="utf-8-sig",
                                     decl="<?xml version='1.0'\tencoding='utf-8' standalone='yes' ?>\r\n"), ALL),
    ("no_declaration", Spelling(decl=""), ALL),
    ("utf16_le", Spelling(encoding="utf-16-le", decl=UTF16_DECL), ALL),
    ("utf16_be", Spelling(encoding="utf-16-be", decl=UTF16_DECL), ALL),
    ("utf16_sheet_only", Spelling(encoding="utf-16-le", decl=UTF16_DECL), r"^xl/worksheets/"),
    ("comments_and_pis", Spelling(comments=True), ALL),
    ("cdata_text", Spelling(cdata=True), ALL),
    ("raw_gt_in_attributes", Spelling(raw_gt=True), ALL),
    ("pretty_tabs_crlf", Spelling(indent="\t", newline="\r\n"), ALL),
    ("foreign_namespace_lookalikes", Spelling(foreign=True), ALL),
    ("everything_at_once", Spelling(after_name="\t", between="\n ", eq=" = ", quote="'", before_end="\r\n",
                                    in_end_tag=" ", explicit_end=True, prefix="x", prefix_ns=SML_PARTS | PACKAGE_PARTS,
                                    raw_gt=True, cdata=True, comments=True, indent="\t", newline="\n",
                                    encoding="utf-8-sig", foreign=True), ALL),
]


@pytest.fixture(scope="module", params=sorted(PLAINS))
def plain(request, tmp_path_factory):
    path = tmp_path_factory.mktemp("plain") / f"{request.param}.xlsx"
    path.write_bytes(PLAINS[request.param]())
    assert_loads_fully(path)
    return path


@pytest.mark.parametrize("spelling,parts", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_spelling_reads_like_plain(plain, spelling, parts, tmp_path):
    respelled = tmp_path / "respelled.xlsx"
    respelled.write_bytes(respell_package(plain.read_bytes(), spelling, parts))
    assert_reads_equal(plain, respelled)


def test_handmade_plain_reads_what_it_says(tmp_path):
    """The plain package is read right, so an equal read of a respelled copy means a right read."""
    path = tmp_path / "h.xlsx"
    path.write_bytes(handmade())
    r = m.read_excel_turbo(str(path))
    assert r.sheet_names == ["Fi>rst", "Second"]
    first = r.load_sheet("Fi>rst", features="all")
    d = first.to_arrow().to_pydict()
    assert first.column_names == ["name", "text", "when", "a<b & c", "flag", "f"]
    assert d["name"] == [1.5, -2000.0, None, 7.0, -1991.5]
    assert d["text"] == ["]]> end", "ab c&d ", "rich  run ", "a<b & c", "\u00e9t\u00e9 \u4e2d"]
    assert d["when"] == [44197.0, 44198.5, None, 1.0, None]
    assert first.cell_errors().to_pydict() == {"row": [0, 2], "col": [3, 3], "code": ["#DIV/0!", "#N/A"]}
    assert [s["number_format"] for s in first.style_table()] == ["General", "#,##0.00", "yyyy\\-mm\\-dd"]
    assert r.load_sheet(1).to_arrow().to_pydict() == {"other": [99.0]}


# ---------------------------------------------------------------------------------------------
# Parts that are not XML at all


def _replace_part(data, part, body):
    src = zipfile.ZipFile(io.BytesIO(data))
    return _zip({n: (body if n == part else src.read(n)) for n in src.namelist()})


GARBAGE = {
    "ff_10k": b"\xff" * 10240,
    "text": b"this part is not XML at all, just words\n" * 40,
    "binary": bytes(range(256)) * 8,
}
# Where the load must stop: the workbook part is read when the file is opened, the others when a
# sheet is loaded. The sheet named Fi>rst lives in sheet2.xml.
BROKEN_PARTS = [("xl/worksheets/sheet2.xml", "load"), ("xl/workbook.xml", "open"),
                ("xl/sharedStrings.xml", "load")]


@pytest.mark.parametrize("garbage", sorted(GARBAGE))
@pytest.mark.parametrize("part,stage", BROKEN_PARTS, ids=[p for p, _ in BROKEN_PARTS])
def test_part_that_is_not_xml_is_a_format_error(tmp_path, part, stage, garbage):
    path = tmp_path / "broken.xlsx"
    path.write_bytes(_replace_part(handmade(), part, GARBAGE[garbage]))
    if stage == "open":
        with pytest.raises(m.ArrowError, match="^tavro error: format error: "):
            m.read_excel_turbo(str(path))
        return
    reader = m.read_excel_turbo(str(path))
    assert reader.sheet_names == ["Fi>rst", "Second"]
    for features in ("values", "all"):
        with pytest.raises(m.ArrowError, match="^tavro error: format error: "):
            reader.load_sheet("Fi>rst", features=features)


# ---------------------------------------------------------------------------------------------
# The fixtures, re-serialised by a real XML library


def _fixture_loads(path):
    try:
        with zipfile.ZipFile(path) as z:
            for n in z.namelist():
                z.read(n)
        m.read_excel_turbo(str(path))
        return True
    except Exception:
        return False


CORPUS = sorted(p for p in FIXTURES.rglob("*.xls[xm]") if _fixture_loads(p))


def _namespaces(body):
    """The prefix -> namespace declarations of a part, in document order."""
    found = {}
    for _, (prefix, uri) in ET.iterparse(io.BytesIO(body), events=("start-ns",)):
        found.setdefault(prefix, uri)
    return found


def _etree_rewrite(body, pretty, main_prefix):
    """One part written back by ElementTree: indented with tabs and line breaks between elements
    (text elements keep their text, whitespace-preserving ones included), or with the main
    namespace bound to a prefix. Declarations the tree no longer uses (those named only in
    mc:Ignorable, say) are put back on the root."""
    spaces = _namespaces(body)
    for prefix, uri in spaces.items():
        if prefix and not re.fullmatch(r"ns\d+", prefix):
            ET.register_namespace(prefix, uri)
    root = ET.fromstring(body)
    default = spaces.get("")
    # ElementTree writes a default namespace only when no attribute is unqualified: bind it to a
    # placeholder prefix and make that the default again in the text.
    if default:
        ET.register_namespace("x" if main_prefix and default == MAIN_NS else "dflt0", default)
    if pretty:
        ET.indent(root, space="\t")
    text = ET.tostring(root, encoding="unicode")
    # ElementTree writes a CR of text as it is, which a reader takes for a line end: written as a
    # reference it stays the character the part held (indenting adds none).
    text = text.replace("\r", "&#13;")
    text = text.replace("<dflt0:", "<").replace("</dflt0:", "</").replace("xmlns:dflt0=", "xmlns=")
    head = re.match(r"<[^>]*>", text).group(0)
    missing = "".join(f' xmlns:{p}="{u}"' for p, u in spaces.items()
                      if p and f' xmlns:{p}="' not in head)
    text = text.replace(head, head[:-2] + missing + "/>" if head.endswith("/>") else head[:-1] + missing + ">", 1)
    return (STANDARD_DECL + text).encode()


def _rewrite_corpus(data, variant):
    src = zipfile.ZipFile(io.BytesIO(data))
    files = {}
    for n in src.namelist():
        body = src.read(n)
        if is_xml_part(n):
            if variant == "minidom":
                body = serialise(body, Spelling(decl='<?xml version="1.0" ?>'))
            else:
                body = _etree_rewrite(body, pretty=variant == "etree_pretty", main_prefix=variant == "etree_prefixed")
        files[n] = body
    return _zip(files)


@pytest.mark.parametrize("variant", ["minidom", "etree_pretty", "etree_prefixed"])
@pytest.mark.parametrize("path", CORPUS, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_fixture_rewritten_by_xml_library_reads_equal(tmp_path, path, variant):
    rewritten = tmp_path / path.name
    rewritten.write_bytes(_rewrite_corpus(path.read_bytes(), variant))
    assert_reads_equal(path, rewritten)
