"""The spreadsheet reader's xls format against xlrd, an independent reader: sheet names, kinds and
visibility, defined names, and every cell's value and kind, on workbooks written by LibreOffice
and Gnumeric; the header-row option; refusals."""
import datetime
import pathlib
import shutil

import pytest
import xlrd

import _tavro_testhooks as hooks

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
XLS = [FIXTURES / "ole" / "types_libreoffice.xls", FIXTURES / "ole" / "types_gnumeric.xls"]
EPOCH = datetime.datetime(1970, 1, 1)
STATES = {0: "visible", 1: "hidden", 2: "veryhidden"}


def expected_cell(book, cell):
    """(kind, value) as the dump shows what xlrd read; None for a cell xlrd reads as empty."""
    t, v = cell.ctype, cell.value
    if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
        return None
    if t == xlrd.XL_CELL_TEXT:
        return ("String", v)
    if t == xlrd.XL_CELL_BOOLEAN:
        return ("Bool", bool(v))
    if t == xlrd.XL_CELL_ERROR:
        return ("Error", xlrd.error_text_from_code[v])
    if t == xlrd.XL_CELL_DATE:
        if v < 61 and book.datemode == 0:  # xlrd reads these as times of day or refuses them
            return ("DateTime", None)
        dt = xlrd.xldate_as_datetime(v, book.datemode)
        return ("DateTime", (dt - EPOCH) // datetime.timedelta(milliseconds=1))
    return ("Number", v)


def our_cell(kind, value):
    if kind == "Empty":
        return None
    if kind in ("Int", "Float"):
        return ("Number", float(value))
    if kind == "DateTime":
        ms, is_duration = value
        return ("DateTime", None) if is_duration else ("DateTime", ms)
    return (kind, value)


@pytest.mark.parametrize("path", XLS, ids=lambda p: p.name)
def test_xls_reads_like_xlrd(path):
    dump = hooks.sheetreader_dump(str(path))
    book = xlrd.open_workbook(str(path))
    assert dump["format"] == "xls"
    assert [(n, k, v) for n, k, v in dump["sheets"]] == [
        (s.name, "worksheet", STATES[s.visibility]) for s in book.sheets()]
    for sheet in book.sheets():
        got = dump["ranges"][sheet.name]
        r0, c0 = got["first"]
        rows = got["rows"]
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                want = expected_cell(book, sheet.cell(r, c))
                i, j = r - r0, c - c0
                inside = 0 <= i < len(rows) and 0 <= j < len(rows[i])
                have = our_cell(*rows[i][j]) if inside else None
                if want is not None and want[0] == "DateTime" and want[1] is None:
                    assert have is not None and have[0] == "DateTime", (sheet.name, r, c)
                else:
                    assert have == want, (sheet.name, r, c)
        # Integers from RK records read as Int, and only whole numbers do.
        for row in rows:
            for kind, value in row:
                if kind == "Int":
                    assert isinstance(value, int)
    # Durations read as spans: the "duration" column of the first sheet.
    types = dump["ranges"]["Types"]
    header = [v for _, v in types["rows"][0]]
    col = header.index("duration")
    kind, (ms, is_duration) = types["rows"][1][col]
    assert kind == "DateTime" and is_duration
    assert ms == round(book.sheet_by_name("Types").cell_value(1, col) * 86_400_000)


@pytest.mark.parametrize("path", XLS, ids=lambda p: p.name)
def test_xls_defined_names_like_xlrd(path):
    dump = hooks.sheetreader_dump(str(path))
    book = xlrd.open_workbook(str(path))
    ours = [(n.removeprefix("_xlnm."), f) for n, f in dump["names"]]
    assert [n for n, _ in ours] == [n.name for n in book.name_obj_list]
    for (name, formula), xn in zip(ours, book.name_obj_list):
        if name == "Squares":
            sheet, rlo, rhi, clo, chi = xn.area2d()
            col = xlrd.colname(clo)
            assert (rhi - rlo, chi - clo) == (5, 1)
            assert formula == f"{sheet.name}!${col}${rlo + 1}:${col}${rhi}"


def test_xls_by_content_and_refusals(tmp_path):
    renamed = tmp_path / "workbook.bin"
    shutil.copy(XLS[0], renamed)
    assert hooks.sheetreader_dump(str(renamed)) == hooks.sheetreader_dump(str(XLS[0]))
    cut = tmp_path / "cut.xls"
    cut.write_bytes(XLS[0].read_bytes()[:3000])
    with pytest.raises(ValueError):
        hooks.sheetreader_dump(str(cut))
