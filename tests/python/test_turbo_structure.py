"""Structural features of the fast reader: merges, hyperlinks, tables, legacy and threaded
comments with persons, pivot tables, the VBA project and defined names. Files written by
xlsxwriter and openpyxl are checked against openpyxl's own reading; the hand-made packages of
tests/fixtures/structure5/ (see make_structure5_fixtures.py) against the values written there."""
import io
import pathlib
import zipfile

import openpyxl
import pyarrow as pa
import pytest
import xlsxwriter
from openpyxl.comments import Comment
from openpyxl.worksheet.hyperlink import Hyperlink
from openpyxl.worksheet.table import Table, TableStyleInfo

import tavro._tavro as m
from xlsx_build import package

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "structure5"
STRUCTURE = ["merges", "hyperlinks", "tables", "comments", "pivots", "defined_names"]


def load(path, index=0, features=STRUCTURE):
    return m.read_excel_turbo(str(path)).load_sheet(index, features=features)


# ---- the openpyxl oracle ----

def openpyxl_structure(path, index):
    """What openpyxl reads of one sheet, in the shapes of the fast reader's accessors."""
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[index]
    merges = sorted(str(r) for r in ws.merged_cells.ranges)
    links = {}
    comments = {}
    for row in ws.iter_rows():
        for c in row:
            if c.hyperlink is not None:
                links[c.hyperlink.ref or c.coordinate] = c.hyperlink
            if c.comment is not None:
                comments[c.coordinate] = (c.comment.author or "", c.comment.text)
    tables = {}
    for t in ws.tables.values():
        tables[t.name] = {
            "name": t.name, "display_name": t.displayName, "ref": t.ref,
            "header_row_count": 1 if t.headerRowCount is None else t.headerRowCount,
            "totals_row_count": t.totalsRowCount or 0,
            "columns": [(c.name, c.totalsRowFunction, c.totalsRowLabel) for c in t.tableColumns],
            "style_name": t.tableStyleInfo.name if t.tableStyleInfo is not None else None,
        }
    return wb, ws, merges, links, comments, tables


def assert_structure_matches_openpyxl(path, index=0):
    wb, ws, merges, links, comments, tables = openpyxl_structure(path, index)
    sheet = load(path, index)

    assert sorted(sheet.merges()) == merges

    ours = sheet.hyperlinks()
    assert sorted(h["ref"] for h in ours) == sorted(links)
    for h in ours:
        want = links[h["ref"]]
        assert h.get("target") == want.target, h
        assert h["kind"] == ("external" if want.target else "internal")
        assert h.get("location") == want.location
        assert h.get("display") == want.display
        assert h.get("tooltip") == want.tooltip

    got_tables = {t["name"]: t for t in sheet.tables()}
    assert set(got_tables) == set(tables)
    for name, want in tables.items():
        t = got_tables[name]
        assert {k: t[k] for k in ("name", "display_name", "ref", "header_row_count", "totals_row_count")} == \
            {k: want[k] for k in ("name", "display_name", "ref", "header_row_count", "totals_row_count")}
        assert [(c["name"], c.get("totals_row_function"), c.get("totals_row_label")) for c in t["columns"]] == \
            want["columns"]
        assert t.get("style_name") == want["style_name"]

    batch = sheet.comments()
    batch.validate(full=True)
    got_comments = {r: (a, x) for r, a, x in zip(batch.column("ref").to_pylist(),
                                                   batch.column("author").to_pylist(),
                                                   batch.column("text").to_pylist())}
    assert got_comments == comments
    assert set(sheet.comment_authors()) >= {a for a, _ in comments.values()}

    # Defined names: every name openpyxl sees, global and sheet-local, with its value and scope.
    expected = {(n, None, d.value) for n, d in wb.defined_names.items()}
    for i, w in enumerate(wb.worksheets):
        expected |= {(n, i, d.value) for n, d in w.defined_names.items()}
    reader_names = m.read_excel_turbo(str(path))
    reader_names.load_sheet(index, features=["defined_names"])
    got = {(d["name"], d["scope"], d["value"]) for d in reader_names.defined_names()
           if not d["name"].startswith("_xlnm.")}
    assert got == {e for e in expected if not e[0].startswith("_xlnm.")}
    return sheet


# ---- files written by real programs ----

def write_xlsxwriter(path, vba=None):
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    other = wb.add_worksheet("Other Sheet")
    ws.write_row(0, 0, ["Item", "Qty", "Price"])
    ws.merge_range("A5:C6", "merged", None)
    ws.merge_range("E2:F3", "", None)
    ws.write_url("A8", "https://example.com/x?y=1&z=2", string="site", tip="tip <text>")
    ws.write_url("A9", "internal:'Other Sheet'!B2", string="jump")
    ws.write_url("A10", "mailto:someone@example.com")
    ws.add_table("H1:J5", {"name": "Sales", "total_row": True, "style": "Table Style Medium 2",
                           "columns": [{"header": "Item", "total_string": "Total"},
                                       {"header": "Qty", "total_function": "sum"},
                                       {"header": "Price", "total_function": "average"}]})
    ws.write_comment("B2", "Hello\nworld & more", {"author": "Ann"})
    ws.write_comment("C3", "Second", {"author": "Bob"})
    ws.write_comment("D4", "Third", {"author": "Ann"})
    wb.define_name("Rate", "=Data!$B$2")
    wb.define_name("Data!Local", "=Data!$A$1")
    wb.define_name("Const", "=42")
    other.write_row(0, 0, ["a", "b"])
    other.add_table("A1:B3", {"name": "Second", "header_row": True})
    if vba is not None:
        wb.add_vba_project(str(vba))
    wb.close()


def write_openpyxl(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Name", "Qty"])
    ws.append(["Apple", 3])
    ws.append(["Pear", 4])
    ws.append(["Total", 7])
    ws.merge_cells("D1:E2")
    ws.merge_cells("D5:D9")
    ws["A6"] = "link"
    ws["A6"].hyperlink = "https://example.org/page"
    ws["A7"].hyperlink = Hyperlink(ref="A7", location="Data!B2", display="back", tooltip="go back")
    t = Table(displayName="Fruit", ref="A1:B4", totalsRowCount=1)
    t._initialise_columns()
    t.tableColumns[0].totalsRowLabel = "Total"
    t.tableColumns[1].totalsRowFunction = "sum"
    t.tableStyleInfo = TableStyleInfo(name="TableStyleLight9", showRowStripes=True)
    ws.add_table(t)
    ws["B2"].comment = Comment("Fresh", "Ann")
    ws["B3"].comment = Comment("Ripe\nsoon", "Bob")
    wb.create_sheet("Second").append(["x"])
    wb.save(path)


@pytest.mark.parametrize("writer", ["xlsxwriter", "openpyxl"])
def test_features_agree_with_openpyxl(tmp_path, writer):
    path = tmp_path / f"{writer}.xlsx"
    (write_xlsxwriter if writer == "xlsxwriter" else write_openpyxl)(path)
    sheet = assert_structure_matches_openpyxl(path, 0)
    # The values the test wrote, beyond what openpyxl already agreed on.
    if writer == "xlsxwriter":
        assert sorted(sheet.merges()) == ["A5:C6", "E2:F3"]
        sales = sheet.tables()[0]
        assert sales["totals_row_count"] == 1 and sales["style_name"] == "TableStyleMedium2"
        assert sheet.comment_authors() == ["Ann", "Bob"]
    else:
        assert sorted(sheet.merges()) == ["D1:E2", "D5:D9"]
    assert sheet.threaded_comments() == []
    assert sheet.legacy_is_mirror is False
    assert sheet.pivots() == []


def test_hand_made_packages_agree_with_openpyxl():
    # The worksheet, its relationships and every side part sit in non-standard folders.
    sheet = assert_structure_matches_openpyxl(FIXTURES / "folders.xlsx", 0)
    assert sheet.merges() == ["A5:B6"]
    assert sheet.tables()[0]["columns"] == [{"name": "Name", "totals_row_label": "Total"},
                                            {"name": "Qty", "totals_row_function": "sum"}]
    assert sheet.comment_authors() == ["Reviewer"]
    assert_structure_matches_openpyxl(FIXTURES / "threaded.xlsx", 0)


# ---- threaded comments, persons, pivots (hand-made: no writer in the venv makes them) ----

P1 = "{A0000000-0000-0000-0000-000000000001}"
P2 = "{B0000000-0000-0000-0000-000000000002}"
THREAD = [
    {"ref": "B2", "id": "{C0000000-0000-0000-0000-00000000000A}", "person_id": P1,
     "person_display_name": "Ann Archer", "parent_id": None, "done": False, "text": "Is this right?",
     "datetime": "2024-03-01T10:00:00.00", "row": 1, "col": 1},
    {"ref": "B2", "id": "{C0000000-0000-0000-0000-00000000000B}", "person_id": P2,
     "person_display_name": "Bo B&B", "parent_id": "{C0000000-0000-0000-0000-00000000000A}", "done": True,
     "text": "Yes & done", "datetime": "2024-03-01T11:30:00.00", "row": 1, "col": 1},
    {"ref": "A3", "id": "{C0000000-0000-0000-0000-00000000000C}",
     "person_id": "{F0000000-0000-0000-0000-00000000000F}", "person_display_name": "", "parent_id": None,
     "done": False, "text": "Who am I?", "datetime": None, "row": 2, "col": 0},
]
PERSONS = [
    {"id": P1, "display_name": "Ann Archer", "user_id": "ann@example.com", "provider_id": "AD"},
    {"id": P2, "display_name": "Bo B&B", "user_id": "bo", "provider_id": "None"},
]


@pytest.mark.parametrize("name", ["threaded.xlsx", "folders.xlsx"])
def test_threaded_comments_and_persons(name):
    r = m.read_excel_turbo(str(FIXTURES / name))
    assert r.persons() is None
    sheet = r.load_sheet(0, features=["comments"])
    assert sheet.threaded_comments() == THREAD
    assert r.persons() == PERSONS
    if name == "threaded.xlsx":
        # The legacy copies Excel writes beside the threads are flagged as such.
        assert sheet.legacy_is_mirror is True
        b = sheet.comments()
        assert b.column("ref").to_pylist() == ["B2", "A3"]
        assert b.column("author").to_pylist() == ["tc=" + THREAD[0]["id"], "tc=" + THREAD[2]["id"]]
        assert b.column("text").to_pylist()[1] == "[Threaded comment]\n\nWho am I?"
    # A later load without comments keeps the persons.
    r.load_sheet(0)
    assert r.persons() == PERSONS


PIVOT = {
    "sheet": 1, "name": "SalesPivot", "location_ref": "A3:D6", "cache_id": 5,
    "row_fields": ["Region"], "col_fields": ["Product"],
    "data_fields": [{"name": "Sum of Sales", "fld": 2}],
    "cache_field_names": ["Region", "Product", "Sales"],
    "cache_source": {"type": "worksheet", "sheet": "Data", "ref": "A1:C4", "name": None},
    "cache_part": "xl/pivotCache/pivotCacheDefinition1.xml",
}


def openpyxl_pivots(path, index):
    ws = openpyxl.load_workbook(path).worksheets[index]
    out = []
    for p in ws._pivots:
        names = [f.name for f in p.cache.cacheFields]
        src = p.cache.cacheSource.worksheetSource
        out.append({"name": p.name, "location_ref": p.location.ref, "cache_id": p.cacheId,
                    "row_fields": [names[f.x] for f in p.rowFields if f.x >= 0],
                    "col_fields": [names[f.x] for f in p.colFields if f.x >= 0],
                    "data_fields": [{"name": d.name, "fld": d.fld} for d in p.dataFields],
                    "cache_field_names": names,
                    "cache_source": {"type": p.cache.cacheSource.type, "sheet": src.sheet, "ref": src.ref,
                                     "name": src.name}})
    return out


@pytest.mark.parametrize("name, index, cache_part, pivot_name, sheet_no", [
    ("pivot.xlsx", 1, "xl/pivotCache/pivotCacheDefinition1.xml", "SalesPivot", 1),
    ("folders.xlsx", 0, "xl/caches/def.xml", "FolderPivot", 0),
])
def test_pivots_agree_with_openpyxl(name, index, cache_part, pivot_name, sheet_no):
    path = FIXTURES / name
    got = load(path, index).pivots()
    assert [{k: v for k, v in p.items() if k not in ("sheet", "cache_part")} for p in got] == \
        openpyxl_pivots(path, index)
    cache_id = 5 if name == "pivot.xlsx" else 77
    assert got == [dict(PIVOT, sheet=sheet_no, name=pivot_name, cache_part=cache_part, cache_id=cache_id)]


def test_pivot_cache_found_through_the_pivot_tables_own_relationships():
    # The workbook lists no caches: the cache comes from xl/custom/pv/_rels/pivot.xml.rels.
    got = load(FIXTURES / "folders_own_cache.xlsx", 0).pivots()
    assert got == [dict(PIVOT, sheet=0, name="FolderPivot", cache_id=77, cache_part="xl/caches/def.xml")]


# ---- VBA ----

def test_vba_project_bytes_and_presence(tmp_path):
    fake = tmp_path / "vbaProject.bin"
    payload = b"\xd0\xcf\x11\xe0 not really a VBA project " * 10
    fake.write_bytes(payload)
    xlsm = tmp_path / "macro.xlsm"
    write_xlsxwriter(xlsm, vba=fake)
    r = m.read_excel_turbo(str(xlsm))
    assert r.has_vba is False and r.vba_project() is None  # nothing known before a load with vba
    r.load_sheet(0)
    assert r.has_vba is False
    r.load_sheet(0, features=["vba"])
    assert r.has_vba is True
    assert r.vba_project() == payload

    # Declared but missing: present, no bytes.
    r = m.read_excel_turbo(str(FIXTURES / "vba_missing.xlsm"))
    r.load_sheet(0, features="all")
    assert r.has_vba is True and r.vba_project() is None

    # No project at all.
    plain = tmp_path / "plain.xlsx"
    write_openpyxl(plain)
    r = m.read_excel_turbo(str(plain))
    r.load_sheet(0, features=["vba"])
    assert r.has_vba is False and r.vba_project() is None


# ---- requested or not, empty, damaged ----

def test_accessors_none_when_not_requested_and_empty_when_none(tmp_path):
    path = tmp_path / "bare.xlsx"
    path.write_bytes(package([("S", '<row r="1"><c r="A1"><v>1</v></c></row>')]))
    sheet = load(path, 0, features=["values"])
    for name in ("tables", "merges", "hyperlinks", "comments", "comment_authors", "threaded_comments", "pivots"):
        assert getattr(sheet, name)() is None, name
    assert sheet.legacy_is_mirror is False

    sheet = load(path, 0, features="all")
    for name in ("tables", "merges", "hyperlinks", "comment_authors", "threaded_comments", "pivots"):
        assert getattr(sheet, name)() == [], name
    b = sheet.comments()
    assert isinstance(b, pa.RecordBatch) and b.num_rows == 0
    assert b.schema == pa.schema([pa.field("ref", pa.utf8(), False),
                                  pa.field("author", pa.dictionary(pa.int32(), pa.utf8()), False),
                                  pa.field("text", pa.utf8(), False)])


@pytest.mark.parametrize("name", ["bad_comments.xlsx", "bad_threaded.xlsx"])
def test_damaged_comment_parts_fail_the_load(name):
    r = m.read_excel_turbo(str(FIXTURES / name))
    with pytest.raises(m.ArrowError, match="^tavro error: inflate error: "):
        r.load_sheet(0, features=["comments"])
    # Without comments the part is never read.
    assert r.load_sheet(0, features=["tables", "merges"]).to_arrow().num_rows == 1


def with_parts(pkg, parts):
    """A copy of the package bytes with entries added or replaced."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(pkg)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            if info.filename not in parts:
                dst.writestr(info.filename, src.read(info.filename))
        for name, text in parts.items():
            dst.writestr(name, text)
    return out.getvalue()


def test_comment_author_past_the_list_and_table_without_style(tmp_path):
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = with_parts(package([("S", "")]), {
        "xl/worksheets/sheet1.xml":
            '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            f'xmlns:r="{rel}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'
            '<tableParts count="1"><tablePart r:id="rId2"/></tableParts></worksheet>',
        "xl/worksheets/_rels/sheet1.xml.rels":
            '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{rel}/comments" Target="../comments1.xml"/>'
            f'<Relationship Id="rId2" Type="{rel}/table" Target="../tables/table1.xml"/></Relationships>',
        "xl/comments1.xml": '<comments><authors><author>Only</author></authors><commentList>'
                            '<comment ref="B3" authorId="7"><text><t>lost author</t></text></comment>'
                            '<comment ref="A1" authorId="0"><text><t>kept</t></text></comment></commentList></comments>',
        "xl/tables/table1.xml": '<table id="1" name="T" displayName="T" ref="A1"><tableColumns count="1">'
                                '<tableColumn id="1" name="A"/></tableColumns></table>',
    })
    path = tmp_path / "odd.xlsx"
    path.write_bytes(pkg)
    sheet = load(path, 0)
    b = sheet.comments()
    assert b.to_pydict() == {"ref": ["B3", "A1"], "author": ["", "Only"], "text": ["lost author", "kept"]}
    assert sheet.tables() == [{"name": "T", "display_name": "T", "ref": "A1", "header_row_count": 1,
                               "totals_row_count": 0, "columns": [{"name": "A"}]}]


# ---- caches of the reader ----

def test_reader_tables_follow_the_last_load_that_asked(tmp_path):
    path = tmp_path / "two.xlsx"
    write_xlsxwriter(path)
    r = m.read_excel_turbo(str(path))
    assert r.tables() is None
    r.load_sheet(0, features=["tables"])
    assert [t["name"] for t in r.tables()] == ["Sales"]
    r.load_sheet(1)
    assert [t["name"] for t in r.tables()] == ["Sales"]
    r.load_sheet("Other Sheet", features=["tables"])
    assert [t["name"] for t in r.tables()] == ["Second"]


# ---- Python shapes ----

def test_dict_keys_types_and_order():
    sheet = load(FIXTURES / "folders.xlsx", 0, features="all")
    (t,) = sheet.tables()
    assert list(t) == ["name", "display_name", "ref", "header_row_count", "totals_row_count", "columns", "style_name"]
    assert [type(t[k]) for k in t] == [str, str, str, int, int, list, str]
    assert list(t["columns"][1]) == ["name", "totals_row_function"]

    ext, internal = sheet.hyperlinks()
    assert ext == {"ref": "A2", "kind": "external", "target": "https://example.com/a?b=1&c=2", "tooltip": "Example"}
    assert list(ext) == ["ref", "kind", "target", "tooltip"]
    assert list(internal) == ["ref", "kind", "location", "display"]
    assert internal == {"ref": "B2", "kind": "internal", "location": "Data!A1", "display": "to data"}

    tc = sheet.threaded_comments()[1]
    assert list(tc) == ["ref", "id", "person_id", "person_display_name", "parent_id", "done", "text", "datetime",
                        "row", "col"]
    assert [type(tc[k]) for k in tc] == [str, str, str, str, str, bool, str, str, int, int]

    (p,) = sheet.pivots()
    assert list(p) == ["sheet", "name", "location_ref", "cache_id", "row_fields", "col_fields", "data_fields",
                       "cache_field_names", "cache_source", "cache_part"]
    assert [type(p[k]) for k in p] == [int, str, str, int, list, list, list, list, dict, str]
    assert list(p["data_fields"][0]) == ["name", "fld"]
    assert list(p["cache_source"]) == ["type", "sheet", "ref", "name"]

    r = m.read_excel_turbo(str(FIXTURES / "folders.xlsx"))
    r.load_sheet(0, features=["comments"])
    assert list(r.persons()[0]) == ["id", "display_name", "user_id", "provider_id"]

    b = sheet.comments()
    assert b.schema.names == ["ref", "author", "text"]
    assert b.column("author").type == pa.dictionary(pa.int32(), pa.utf8())
    assert b.to_pydict() == {"ref": ["B3"], "author": ["Reviewer"], "text": ["Reviewer: check"]}

    assert m._TurboSheet.comments.__doc__.startswith("Comments as a pyarrow `RecordBatch`")
    assert m._TurboSheet.merges.__text_signature__ == "($self)"
    assert m._TurboReader.vba_project.__text_signature__ == "($self)"
