"""A small writer of xlsb workbooks (BIFF12 records in a ZIP package) for the read_excel benchmark.

LibreOffice reads xlsb but cannot write it, so the benchmark writes its own: one worksheet of
integers (RK), floats, shared strings, booleans and dates (a cell format with the built-in date
format 14), enough for our reader and for pyxlsb. Nothing else of the format is written.
"""
import datetime as dt
import struct
import zipfile

EXCEL_EPOCH = dt.datetime(1899, 12, 30)


def _varint(n, limit):
    out = bytearray()
    for _ in range(limit):
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            break
    assert n == 0
    return bytes(out)


def record(rtype, body=b""):
    return _varint(rtype, 2) + _varint(len(body), 4) + body


def wide(text):
    data = text.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data


# Record types of BIFF12.
ROW_HDR, CELL_RK, CELL_BOOL, CELL_REAL, CELL_ISST = 0, 2, 4, 5, 7
SST_ITEM, XF = 19, 47
BEGIN_SHEET, END_SHEET, BEGIN_BOOK, END_BOOK = 129, 130, 131, 132
BEGIN_BUNDLE_SHS, END_BUNDLE_SHS, BUNDLE_SH = 143, 144, 156
BEGIN_SHEET_DATA, END_SHEET_DATA, WS_DIM, BEGIN_SST, END_SST = 145, 146, 148, 159, 160
BEGIN_STYLE_SHEET, END_STYLE_SHEET, BEGIN_CELL_XFS, END_CELL_XFS = 278, 279, 617, 618

DATE_STYLE = 1


def _xf(fmt_id):
    # parent, number format, font, fill, border, rotation, indent, flags, attribute flags, padding
    return record(XF, struct.pack("<HHHHHBBHBB", 0xFFFF, fmt_id, 0, 0, 0, 0, 0, 0, 0, 0))


def _cell(col, style, value, strings):
    head = struct.pack("<II", col, style)
    if isinstance(value, bool):
        return record(CELL_BOOL, head + struct.pack("<B", value))
    if isinstance(value, int) and -(1 << 29) <= value < (1 << 29):
        return record(CELL_RK, head + struct.pack("<I", ((value << 2) | 0x2) & 0xFFFFFFFF))
    if isinstance(value, (int, float)):
        return record(CELL_REAL, head + struct.pack("<d", float(value)))
    if isinstance(value, dt.datetime):
        serial = (value - EXCEL_EPOCH) / dt.timedelta(days=1)
        return record(CELL_REAL, struct.pack("<II", col, DATE_STYLE) + struct.pack("<d", serial))
    if isinstance(value, str):
        idx = strings.setdefault(value, len(strings))
        return record(CELL_ISST, head + struct.pack("<I", idx))
    raise TypeError(f"cannot write {value!r}")


def write(path, sheet_name, rows):
    """Writes `rows` (lists of int, float, str, bool, datetime or None) as the only sheet."""
    strings = {}
    width = max((len(r) for r in rows), default=1)
    dim = struct.pack("<IIII", 0, max(len(rows) - 1, 0), 0, width - 1)
    parts = [record(BEGIN_SHEET), record(WS_DIM, dim), record(BEGIN_SHEET_DATA)]
    total_strings = 0
    for r, row in enumerate(rows):
        parts.append(record(ROW_HDR, struct.pack("<IIHBBBI", r, 0, 300, 0, 0, 0, 0)))
        for c, v in enumerate(row):
            if v is None:
                continue
            total_strings += isinstance(v, str)
            parts.append(_cell(c, 0, v, strings))
    parts += [record(END_SHEET_DATA), record(END_SHEET)]
    sheet = b"".join(parts)

    sst = [record(BEGIN_SST, struct.pack("<II", total_strings, len(strings)))]
    sst += [record(SST_ITEM, b"\0" + wide(s)) for s in strings]
    sst.append(record(END_SST))

    book = b"".join([
        record(BEGIN_BOOK), record(BEGIN_BUNDLE_SHS),
        record(BUNDLE_SH, struct.pack("<II", 0, 1) + wide("rId1") + wide(sheet_name)),
        record(END_BUNDLE_SHS), record(END_BOOK),
    ])
    styles = b"".join([record(BEGIN_STYLE_SHEET), record(BEGIN_CELL_XFS, struct.pack("<I", 2)), _xf(0), _xf(14),
                       record(END_CELL_XFS), record(END_STYLE_SHEET)])

    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    content_types = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>'
        '<Override PartName="/xl/worksheets/sheet1.bin" ContentType="application/vnd.ms-excel.worksheet"/>'
        '<Override PartName="/xl/styles.bin" ContentType="application/vnd.ms-excel.styles"/>'
        '<Override PartName="/xl/sharedStrings.bin" ContentType="application/vnd.ms-excel.sharedStrings"/>'
        "</Types>")
    root_rels = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.bin"/></Relationships>')
    book_rels = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.bin"/>'
        f'<Relationship Id="rId2" Type="{rel}/styles" Target="styles.bin"/>'
        f'<Relationship Id="rId3" Type="{rel}/sharedStrings" Target="sharedStrings.bin"/></Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types)
        z.writestr("_rels/.rels", root_rels)
        z.writestr("xl/workbook.bin", book)
        z.writestr("xl/_rels/workbook.bin.rels", book_rels)
        z.writestr("xl/worksheets/sheet1.bin", sheet)
        z.writestr("xl/styles.bin", styles)
        z.writestr("xl/sharedStrings.bin", b"".join(sst))
