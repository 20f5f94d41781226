"""Writes the seed corpora of fuzz_sparklines and fuzz_diff into fuzz/seeds/<target>/: worksheet
parts with sparklines and a data bar written by XlsxWriter (some respelled with a prefix and single
quotes), and pairs of small stored (uncompressed) packages with edits between them, behind the
two bytes that give the first package's length.

    .venv/bin/python fuzz/make_tool_seeds.py
"""
import hashlib
import io
import pathlib
import zipfile

import openpyxl
import xlsxwriter

OUT = pathlib.Path(__file__).resolve().parent / "seeds"


def save(target, data):
    folder = OUT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def xlsxwriter_sheet(data_bar, sparklines):
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet("S")
    ws.write_row("A1", [1, -2, 3, 4])
    if sparklines:
        ws.add_sparkline("F1", {"range": "S!A1:D1", "type": "column", "markers": True, "high_point": True,
                                "series_color": "#C00000", "negative_color": "#00FF00"})
        ws.add_sparkline("F2", {"range": "S!A1:D1", "type": "win_loss", "empty_cells": "connect"})
    if data_bar:
        ws.conditional_format("A1:D1", {"type": "data_bar", "data_bar_2010": True})
    wb.close()
    return zipfile.ZipFile(io.BytesIO(buf.getvalue())).read("xl/worksheets/sheet1.xml")


def stored(path):
    # Re-written uncompressed, so that mutations land in the XML rather than in Deflate data.
    buf = io.BytesIO()
    with zipfile.ZipFile(path) as zin, zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as zout:
        for info in zin.infolist():
            zout.writestr(info.filename, zin.read(info))
    return buf.getvalue()


def pair(a, b):
    assert len(a) < 65536
    return len(a).to_bytes(2, "little") + a + b


def main():
    for bar in (False, True):
        for spark in (False, True):
            xml = xlsxwriter_sheet(bar, spark)
            save("fuzz_sparklines", xml)
            save("fuzz_sparklines", xml.replace(b"<x14:", b"<g:").replace(b"</x14:", b"</g:").replace(b'"', b"'"))
    books = []
    for edit in range(3):
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Data"
        for r in range(1, 6):
            ws.append([f"t{r}", r, f"=B{r}*2"])
        if edit == 1:
            ws["B2"] = 20
            ws["D9"] = "new"
        if edit == 2:
            wb.create_sheet("More")["A1"] = 1
            ws.delete_rows(3)
        buf = io.BytesIO()
        wb.save(buf)
        books.append(stored(buf))
    save("fuzz_diff", pair(books[0], books[1]))
    save("fuzz_diff", pair(books[0], books[2]))
    save("fuzz_diff", pair(books[2], books[2]))


if __name__ == "__main__":
    main()
