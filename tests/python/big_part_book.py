"""A workbook whose one worksheet is large yet made in a moment: for work that must stop while it
reads a single big part."""
import struct
import zlib


def big_sheet_book(path, chunks):
    """An xlsx of one worksheet of chunks * 3 MB (200 rows, each one long text). Its Deflate
    stream is one compressed chunk repeated (each ends at a full flush, so every copy decodes alike): made in a moment,
    while checking it means decompressing all of it."""
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    sml = "application/vnd.openxmlformats-officedocument.spreadsheetml"
    parts = {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
        'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
        'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/'
        f'workbook.xml" ContentType="{sml}.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" '
        f'ContentType="{sml}.worksheet+xml"/></Types>',
        "_rels/.rels": f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pkg}"><Relationship Id="rId1" '
        f'Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<?xml version="1.0" encoding="UTF-8"?><workbook {ns} xmlns:r="{rel}"><sheets>'
        '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pkg}">'
        f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
    }

    def deflate(data, flush):
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush(flush)

    head = f'<?xml version="1.0" encoding="UTF-8"?><worksheet {ns}><sheetData>'.encode()
    # Long texts: checking the part's markup is quick next to decompressing it.
    chunk = (b'<row><c t="inlineStr"><is><t>' + b"long text " * 1500 + b"</t></is></c></row>") * 200
    tail = b"</sheetData></worksheet>"
    crc = zlib.crc32(head)
    for _ in range(chunks):
        crc = zlib.crc32(chunk, crc)
    entries = [(n, deflate(t.encode(), zlib.Z_FINISH), zlib.crc32(t.encode()), len(t.encode())) for n, t in parts.items()]
    entries.append(("xl/worksheets/sheet1.xml",
                    deflate(head, zlib.Z_FULL_FLUSH) + deflate(chunk, zlib.Z_FULL_FLUSH) * chunks
                    + deflate(tail, zlib.Z_FINISH), zlib.crc32(tail, crc), len(head) + len(chunk) * chunks + len(tail)))
    with open(path, "wb") as f:
        central = b""
        for name, data, crc, size in entries:
            at = f.tell()
            n = name.encode()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(data), size, len(n), 0) + n + data)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(data), size,
                                   len(n), 0, 0, 0, 0, 0, at) + n
        at = f.tell()
        f.write(central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), at, 0))
