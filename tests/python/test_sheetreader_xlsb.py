"""The spreadsheet reader's xlsb format against two independent readers: pyxlsb on the xlsb file
itself, and openpyxl on the same workbook saved as xlsx (the xlsb was converted from it, so every
value, type, sheet name and visibility must agree)."""
import datetime
import pathlib

import openpyxl
import pytest

import _tavro_testhooks as hooks

pyxlsb = pytest.importorskip("pyxlsb")

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "multiformat"
XLSB = FIXTURES / "types_sheetjs.xlsb"
XLSX = FIXTURES / "types.xlsx"
EPOCH = datetime.datetime(1970, 1, 1)
DAY_MS = 86_400_000
STATES = {"visible": "visible", "hidden": "hidden", "veryHidden": "veryhidden"}


def cells_of(rng):
    """{(row, col): (kind, value)} of a dumped range, empty cells left out."""
    r0, c0 = rng["first"]
    return {(r0 + i, c0 + j): cell for i, row in enumerate(rng["rows"]) for j, cell in enumerate(row)
            if cell[0] != "Empty"}


def test_agrees_with_pyxlsb():
    dump = hooks.sheetreader_dump(str(XLSB))
    assert dump["format"] == "xlsb"
    with pyxlsb.open_workbook(str(XLSB)) as wb:
        assert [n for n, _, _ in dump["sheets"]] == wb.sheets
        compared = 0
        for name in wb.sheets:
            ours = cells_of(dump["ranges"][name])
            with wb.get_sheet(name) as sheet:
                for row in sheet.rows():
                    for c in row:
                        if c.v is None:
                            continue
                        kind, value = ours[(c.r, c.c)]
                        if kind == "DateTime":
                            ms, is_duration = value
                            # pyxlsb hands out the raw serial of the 1900 system.
                            want = round(c.v * DAY_MS) if is_duration else round((c.v - 25569) * DAY_MS)
                            assert ms == want, (name, c.r, c.c)
                        else:
                            assert value == c.v, (name, c.r, c.c, kind)
                        compared += 1
    assert compared > 40


def test_agrees_with_openpyxl_on_the_same_workbook():
    dump = hooks.sheetreader_dump(str(XLSB))
    wb = openpyxl.load_workbook(XLSX, data_only=True)
    assert [(n, k, v) for n, k, v in dump["sheets"]] == [
        (ws.title, "worksheet", STATES[ws.sheet_state]) for ws in wb.worksheets]
    kinds = set()
    for ws in wb.worksheets:
        ours = cells_of(dump["ranges"][ws.title])
        want = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                v = c.value
                if isinstance(v, bool):
                    want[(c.row - 1, c.column - 1)] = ("Bool", v)
                elif isinstance(v, (int, float)):
                    want[(c.row - 1, c.column - 1)] = ("Number", float(v))
                elif isinstance(v, datetime.datetime):
                    want[(c.row - 1, c.column - 1)] = ("DateTime", ((v - EPOCH) // datetime.timedelta(milliseconds=1), False))
                elif isinstance(v, datetime.timedelta):
                    want[(c.row - 1, c.column - 1)] = ("DateTime", (v // datetime.timedelta(milliseconds=1), True))
                elif c.data_type == "e":
                    want[(c.row - 1, c.column - 1)] = ("Error", v)
                else:
                    want[(c.row - 1, c.column - 1)] = ("String", v)
        got = {}
        for pos, (kind, value) in ours.items():
            kinds.add(kind)
            # RK integers read as Int in xlsb, the same numbers as Float in xlsx.
            got[pos] = ("Number", float(value)) if kind in ("Int", "Float") else (kind, value)
        assert got == want, ws.title
    assert {"Int", "Float", "String", "Bool", "DateTime"} <= kinds


@pytest.mark.parametrize("header_row, first_row", [(None, 0), (0, 0), (3, 3), (40, 40)])
def test_header_row_option(header_row, first_row):
    full = cells_of(hooks.sheetreader_dump(str(XLSB))["ranges"]["Types"])
    dump = hooks.sheetreader_dump(str(XLSB), header_row)
    rng = dump["ranges"]["Types"]
    assert rng["first"][0] == first_row
    assert cells_of(rng) == {p: v for p, v in full.items() if p[0] >= first_row}
