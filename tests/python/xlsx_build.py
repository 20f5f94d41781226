"""Builds small xlsx packages from raw worksheet XML, for cases no writer library produces
(inline and rich strings, shared formulas, hostile content). openpyxl reads them as the oracle."""
import io
import zipfile

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
R_NS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
SML = "application/vnd.openxmlformats-officedocument.spreadsheetml"


def package(sheets, shared_strings=None, date1904=False):
    """sheets: list of (name, sheet_data_xml) where sheet_data_xml is the <sheetData> content."""
    files = {}
    overrides = [f'<Override PartName="/xl/workbook.xml" ContentType="{SML}.sheet.main+xml"/>']
    sheet_elems, rels = [], []
    for i, (name, data) in enumerate(sheets, start=1):
        files[f"xl/worksheets/sheet{i}.xml"] = (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f"<worksheet {NS} {R_NS}><sheetData>{data}</sheetData></worksheet>")
        overrides.append(f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="{SML}.worksheet+xml"/>')
        sheet_elems.append(f'<sheet name="{name}" sheetId="{i}" r:id="rId{i}"/>')
        rels.append(f'<Relationship Id="rId{i}" Type="{DOC_REL}/worksheet" Target="worksheets/sheet{i}.xml"/>')
    if shared_strings is not None:
        sis = "".join(f"<si><t>{s}</t></si>" for s in shared_strings)
        files["xl/sharedStrings.xml"] = (f'<?xml version="1.0" encoding="UTF-8"?>'
                                         f'<sst {NS} count="{len(shared_strings)}" '
                                         f'uniqueCount="{len(shared_strings)}">{sis}</sst>')
        overrides.append(f'<Override PartName="/xl/sharedStrings.xml" ContentType="{SML}.sharedStrings+xml"/>')
        rels.append(f'<Relationship Id="rIdS" Type="{DOC_REL}/sharedStrings" Target="sharedStrings.xml"/>')
    pr = '<workbookPr date1904="1"/>' if date1904 else "<workbookPr/>"
    files["xl/workbook.xml"] = (f'<?xml version="1.0" encoding="UTF-8"?><workbook {NS} {R_NS}>{pr}'
                                f'<sheets>{"".join(sheet_elems)}</sheets></workbook>')
    files["xl/_rels/workbook.xml.rels"] = (f'<?xml version="1.0" encoding="UTF-8"?>'
                                           f'<Relationships xmlns="{PKG_REL}">{"".join(rels)}</Relationships>')
    files["_rels/.rels"] = (f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG_REL}">'
                            f'<Relationship Id="rId1" Type="{DOC_REL}/officeDocument" Target="xl/workbook.xml"/>'
                            f"</Relationships>")
    files["[Content_Types].xml"] = (
        f'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="{CT}">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>' + "".join(overrides) + "</Types>")
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ["[Content_Types].xml", "_rels/.rels"] + [n for n in files if n[0] != "[" and n[0] != "_"]:
            z.writestr(name, files[name])
    return buf.getvalue()
