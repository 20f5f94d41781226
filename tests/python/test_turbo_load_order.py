"""The order in which a load reads the side parts of a package, seen through its errors: with
several unreadable parts, the one the load meets first is the one reported, on every run. Each
damaged part gets a compression method of its own, so the error names it."""
import io
import struct
import zipfile

import pytest

import tavro._tavro as m

NS = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MS_REL = "http://schemas.microsoft.com/office"


def rels(*items):
    body = "".join(f'<Relationship Id="{i}" Type="{t}" Target="{target}"/>' for i, t, target in items)
    return f'<?xml version="1.0"?><Relationships xmlns="{PKG_REL}">{body}</Relationships>'


# Each side part a load may read, with the compression method that marks it when damaged.
METHODS = {
    "xl/styles.xml": 90,
    "docProps/core.xml": 91,
    "xl/persons/person.xml": 92,
    "xl/vbaProject.bin": 93,
    "xl/pivotCache/pivotCacheDefinition1.xml": 94,
    "xl/tables/table1.xml": 80,
    "xl/comments1.xml": 81,
    "xl/drawings/drawing1.xml": 82,
    "xl/pivotTables/pivotTable1.xml": 83,
}
WORKBOOK_PARTS = [n for n, k in METHODS.items() if k >= 90]
SHEET_PARTS = [n for n, k in METHODS.items() if k < 90]


def build(damaged):
    """One worksheet whose every side part exists; the parts in `damaged` cannot be read."""
    files = {
        "xl/workbook.xml": (f'<?xml version="1.0"?><workbook {NS}><sheets><sheet name="S" sheetId="1" r:id="rId1"/>'
                            '</sheets><pivotCaches><pivotCache cacheId="1" r:id="rId5"/></pivotCaches></workbook>'),
        "xl/_rels/workbook.xml.rels": rels(
            ("rId1", f"{DOC_REL}/worksheet", "worksheets/sheet1.xml"),
            ("rId3", f"{MS_REL}/2017/10/relationships/person", "persons/person.xml"),
            ("rId4", f"{MS_REL}/2006/relationships/vbaProject", "vbaProject.bin"),
            ("rId5", f"{DOC_REL}/pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml")),
        "xl/worksheets/sheet1.xml": (f'<?xml version="1.0"?><worksheet {NS}><sheetData><row r="1">'
                                     '<c r="A1" t="inlineStr"><is><t>h</t></is></c></row></sheetData>'
                                     '<drawing r:id="rId3"/><tableParts count="1"><tablePart r:id="rId1"/>'
                                     '</tableParts></worksheet>'),
        "xl/worksheets/_rels/sheet1.xml.rels": rels(
            ("rId1", f"{DOC_REL}/table", "../tables/table1.xml"),
            ("rId2", f"{DOC_REL}/comments", "../comments1.xml"),
            ("rId3", f"{DOC_REL}/drawing", "../drawings/drawing1.xml"),
            ("rId4", f"{DOC_REL}/pivotTable", "../pivotTables/pivotTable1.xml")),
    }
    for name in METHODS:
        files.setdefault(name, '<?xml version="1.0"?><x/>')
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for name, text in files.items():
            z.writestr(name, text)
    data = bytearray(buf.getvalue())
    # The reader takes an entry's method from the central directory.
    at = data.find(b"PK\x01\x02")
    while at != -1:
        name_len = struct.unpack_from("<H", data, at + 28)[0]
        name = data[at + 46:at + 46 + name_len].decode()
        if name in damaged:
            struct.pack_into("<H", data, at + 10, METHODS[name])
        at = data.find(b"PK\x01\x02", at + 46)
    return bytes(data)


@pytest.mark.parametrize("damaged,features,method", [
    # Workbook-level reads: style table, workbook part, relationships, then properties,
    # persons, VBA project and pivot caches, all before any sheet pass.
    (METHODS, "all", 90),
    (METHODS, ["cond_format"], 90),
    (METHODS, ["pivots", "vba", "comments", "workbook_meta", "tables"], 91),
    (METHODS, ["pivots", "vba", "comments", "tables"], 92),
    (METHODS, ["pivots", "vba", "tables"], 93),
    (METHODS, ["pivots", "tables"], 94),
    # Sheet passes: tables, comments, charts and pictures, pivot tables.
    (SHEET_PARTS, ["pivots", "images", "charts", "comments", "tables"], 80),
    (SHEET_PARTS, ["pivots", "images", "charts", "comments"], 81),
    (SHEET_PARTS, ["pivots", "images", "charts"], 82),
    (SHEET_PARTS, ["pivots", "images"], 82),
    (SHEET_PARTS, ["pivots"], 83),
])
def test_first_unreadable_part_in_load_order_is_reported(tmp_path, damaged, features, method):
    path = tmp_path / "damaged.xlsx"
    path.write_bytes(build(set(damaged)))
    for _ in range(2):
        with pytest.raises(m.ArrowError, match=f"unsupported compression method {method}$"):
            m.read_excel_turbo(str(path)).load_sheet(0, features=features)


def test_damaged_parts_cost_only_the_features_that_read_them(tmp_path):
    path = tmp_path / "damaged.xlsx"
    path.write_bytes(build(set(METHODS)))
    reader = m.read_excel_turbo(str(path))
    sheet = reader.load_sheet(0, features=["merges", "hyperlinks", "sheet_meta", "page_setup", "validations",
                                           "defined_names", "formulas"])
    assert sheet.column_names == ["h"]
    assert sheet.merges() == [] and sheet.hyperlinks() == []
    # With nothing damaged, the same package loads under every feature.
    path.write_bytes(build(set()))
    sheet = m.read_excel_turbo(str(path)).load_sheet(0, features="all")
    assert sheet.column_names == ["h"]
