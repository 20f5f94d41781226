"""BIFF8 workbook streams written by hand, for tests of the xls reader: records, texts, and a
bare workbook stream of several sheets (the reader takes one unwrapped by a compound file)."""
import struct

def rec(rtype, body=b""):
    return struct.pack("<HH", rtype, len(body)) + body


def f64(v):
    return struct.pack("<d", v)


def biff8_str(s, count_bytes=2):
    raw = s.encode("utf-16-le")
    head = struct.pack("<H", len(s)) if count_bytes == 2 else struct.pack("<B", len(s))
    return head + b"\x01" + raw


def biff8_workbook(sheets, formats=(), xfs=(0,), extra_globals=b""):
    """A BIFF8 workbook stream. sheets: [(name, [record bytes])]; formats: [(id, code)]; xfs:
    the number-format id of each XF, in order (a None gives a record of length 0)."""
    bof = lambda kind: rec(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0, 1997, 0, 0))
    head = bof(0x0005) + extra_globals
    for fid, code in formats:
        head += rec(0x041E, struct.pack("<H", fid) + biff8_str(code))
    for fmt in xfs:
        head += rec(0x00E0, b"" if fmt is None else struct.pack("<HH", 0, fmt) + bytes(16))
    sheet_heads = [struct.pack("<IBB", 0, 0, 0) + biff8_str(name, 1) for name, _ in sheets]
    offset = len(head) + sum(4 + len(h) for h in sheet_heads) + 4
    bodies = []
    for (name, records), h in zip(sheets, sheet_heads):
        body = bof(0x0010) + b"".join(records) + rec(0x000A)
        head += rec(0x0085, struct.pack("<I", offset) + h[4:])
        bodies.append(body)
        offset += len(body)
    return head + rec(0x000A) + b"".join(bodies)


def number8(row, col, v, xf=0):
    return rec(0x0203, struct.pack("<HHH", row, col, xf) + f64(v))


def label8(row, col, s, xf=0):
    return rec(0x0204, struct.pack("<HHH", row, col, xf) + biff8_str(s))
