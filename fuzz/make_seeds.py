"""Writes the seed corpora of the fuzz targets into fuzz/seeds/<target>/ from the small test
fixtures. Part-level targets get single parts behind their mode byte; the load target gets
packages re-written uncompressed, so that mutations land in the XML rather than in Deflate data.

    .venv/bin/python fuzz/make_seeds.py
"""
import io
import pathlib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIX = ROOT / "tests" / "fixtures"
OUT = ROOT / "fuzz" / "seeds"

HAND_SHEET = b"""<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:D5"/>
<sheetData><row r="1" ht="20" customHeight="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>b&amp;c</t></is></c><c r="C1" t="str"><v>h</v></c></row>
<row r="2" hidden="1" s="2" customFormat="1"><c r="A2" s="1"><v>1.5</v></c><c r="B2" t="e"><v>#N/A</v></c><c r="C2"><f t="shared" ref="C2:C4" si="0">A2*2</f><v>3</v></c><c r="D2" t="b"><v>1</v></c></row>
<row><c t="s"><v>3</v></c><c><v>-2E3</v></c><c r="C3"><f t="shared" si="0"/><v>0</v></c></row>
<row r="5" outlineLevel="1"><c r="A5"><f t="array" ref="A5:A5">SUM(B2:B3)</f><v>7</v></c><c r="E5" t="s"><v>9</v></c></row>
</sheetData><mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells></worksheet>"""


def parts(name):
    with zipfile.ZipFile(FIX / name) as z:
        return {n: z.read(n) for n in z.namelist()}


def write(target, name, data):
    d = OUT / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


def stored(name):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for n, data in parts(name).items():
            if "theme" not in n:
                z.writestr(n, data)
    return buf.getvalue()


def main():
    types = parts("multiformat/types.xlsx")
    meta = parts("meta/xlsxwriter_meta.xlsx")
    styles = parts("styles/openpyxl_styles.xlsx")
    pivot = parts("structure5/pivot.xlsx")
    threaded = parts("structure5/threaded.xlsx")
    pics = parts("charts/pictures_moved.xlsx")

    for mode, (n, data) in enumerate([("hand", HAND_SHEET), ("types2", types["xl/worksheets/sheet2.xml"]),
                                      ("meta1", meta["xl/worksheets/sheet1.xml"]),
                                      ("styles1", styles["xl/worksheets/sheet1.xml"])]):
        write("fuzz_sheet_scan", f"{n}_all", bytes([0x0F]) + data)
        write("fuzz_sheet_scan", f"{n}_plain", bytes([0x10 | mode]) + data)

    feats = [
        (0, "styles_openpyxl", styles["xl/styles.xml"]),
        (0, "styles_types", types["xl/styles.xml"]),
        (1, "sheet_meta", meta["xl/worksheets/sheet1.xml"]),
        (2, "cond_format", meta["xl/worksheets/sheet1.xml"]),
        (3, "sheet_structure", HAND_SHEET),
        (3, "table", types["xl/tables/table1.xml"]),
        (4, "comments", threaded["xl/comments1.xml"]),
        (4, "threaded", threaded["xl/threadedComments/threadedComment1.xml"]),
        (4, "persons", threaded["xl/persons/person.xml"]),
        (5, "pivot_cache", pivot["xl/pivotCache/pivotCacheDefinition1.xml"]),
        (5, "pivot_table", pivot["xl/pivotTables/pivotTable1.xml"]),
        (6, "drawing", pics["xl/art/d1.xml"]),
        (7, "chart", pics["xl/art/charts/c1.xml"]),
        (7, "workbook", meta["xl/workbook.xml"]),
        (7, "rels", meta["xl/_rels/workbook.xml.rels"]),
    ]
    for sel, n, data in feats:
        write("fuzz_features", n, bytes([sel]) + data)

    for n in ["structure5/pivot.xlsx", "structure5/threaded.xlsx", "charts/pictures_moved.xlsx",
              "meta/xlsxwriter_meta.xlsx", "multiformat/types.xlsx", "reader/handmade_vba_declared.xlsx"]:
        write("fuzz_load", n.replace("/", "_"), stored(n))


if __name__ == "__main__":
    main()
