"""A recalculated package's large worksheet, written back in pieces each compressed as it is
rewritten: the entry reads back (its checksum checked) as the bytes of the cached-value rewrite of
the whole part, the values are the book's own arithmetic, and the package is the same byte for
byte on one thread and on all of them."""
from __future__ import annotations

import io
import zipfile

import openpyxl
import pytest

import _tavro_testhooks as hooks
import tavro

ROWS = 8000
SHEET = "xl/worksheets/sheet1.xml"
SHEET2 = "xl/worksheets/sheet2.xml"


def _book(path):
    """Formulas of every value kind over many rows, written by another program without values."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, ROWS + 1):
        ws.cell(r, 1, r % 97)
        ws.cell(r, 2, r % 13)
        ws.cell(r, 3, f"=A{r}*B{r}")
        ws.cell(r, 4, f"=C{r}+D{r - 1}" if r > 1 else f"=C{r}")
        ws.cell(r, 5, f'=IF(C{r}>500,"high","low")')
        ws.cell(r, 6, f"=C{r}>100")
        ws.cell(r, 7, f"=1/(B{r}-5)")
    ws["H1"] = "=SUM(C:C)"
    more = wb.create_sheet("More")  # a second part, rewritten beside the first
    for r in range(1, ROWS // 2 + 1):
        more.cell(r, 1, f"=Data!C{r}*2")
        more.cell(r, 2, f'=IF(A{r}>100,"big",A{r})')
    wb.save(path)


def _on_threads(limit, call):
    hooks.set_thread_limit(limit)
    try:
        return call()
    finally:
        hooks.set_thread_limit(0)


def test_a_large_sheet_is_written_back_as_its_whole_rewrite(tmp_path):
    src = tmp_path / "large.xlsx"
    _book(src)
    many = _on_threads(0, lambda: tavro.recalculate(str(src)))
    one = _on_threads(1, lambda: tavro.recalculate(str(src)))
    assert one == many

    with zipfile.ZipFile(src) as z:
        stored = [z.read(SHEET), z.read(SHEET2)]
        sst = z.read("xl/sharedStrings.xml") if "xl/sharedStrings.xml" in z.namelist() else None
    assert len(stored[0]) > 3 * 512 * 1024  # cut into several pieces
    with zipfile.ZipFile(io.BytesIO(many)) as z:
        assert z.testzip() is None
        written = [z.read(SHEET), z.read(SHEET2)]
    # Every formula stands in a changed place, as the package recalculation has it.
    whole = hooks.edit_recompute(list(zip(["Data", "More"], stored)), sst,
                                 [(0, 1, 1, 1048576, 16384), (1, 1, 1, 1048576, 16384)])
    assert None not in whole
    assert written == whole

    ws = openpyxl.load_workbook(io.BytesIO(many), data_only=True)["Data"]
    running = 0
    total = 0
    for r, row in enumerate(ws.iter_rows(min_row=1, max_row=ROWS, min_col=3, max_col=7, values_only=True), start=1):
        a, b = r % 97, r % 13
        running += a * b
        total += a * b
        got = list(row)
        want = [a * b, running, "high" if a * b > 500 else "low", a * b > 100, "#DIV/0!" if b == 5 else 1 / (b - 5)]
        assert got[:4] == want[:4], r
        assert got[4] == want[4] if b == 5 else abs(got[4] - want[4]) < 1e-12, r
    assert ws["H1"].value == total
    more = openpyxl.load_workbook(io.BytesIO(many), data_only=True)["More"]
    for r, (a, b) in enumerate(more.iter_rows(min_row=1, max_row=ROWS // 2, max_col=2, values_only=True), start=1):
        want = (r % 97) * (r % 13) * 2
        assert (a, b) == (want, "big" if want > 100 else want), r


def test_a_large_sheet_damaged_as_stored_is_refused_not_written_under_a_fresh_checksum(tmp_path):
    base, src = tmp_path / "base.xlsx", tmp_path / "damaged.xlsx"
    _book(base)
    with zipfile.ZipFile(base) as zin, zipfile.ZipFile(src, "w", zipfile.ZIP_STORED) as zout:
        for info in zin.infolist():
            zout.writestr(info.filename, zin.read(info.filename))
    data = bytearray(src.read_bytes())
    at = data.index(b"<v>1</v>")
    data[at + 3] = ord("7")
    src.write_bytes(bytes(data))
    assert zipfile.ZipFile(src).testzip() == SHEET
    with pytest.raises(tavro.WorkbookFormatError, match=r"part xl/worksheets/sheet1\.xml is damaged: its bytes do not "
                                                        r"match the CRC-32 its entry records"):
        tavro.recalculate(str(src))
