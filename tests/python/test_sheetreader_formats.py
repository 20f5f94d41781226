"""One workbook saved in every format our spreadsheet reader opens must read the same.

tests/fixtures/multiformat holds types.xlsx (XlsxWriter) and its conversions by LibreOffice,
Gnumeric and SheetJS (xls, xlsx, xlsb, ods). Values are compared after the differences each
format is allowed to have: integers may be Int (xls/xlsb RK) or Float, dates and durations are
serials in the Excel formats and ISO texts in ods. What a converter itself dropped (checked in
the files, not assumed) is listed per file and left out of the comparison.
"""
import datetime as dt
import pathlib

import pytest

hooks = pytest.importorskip("_tavro_testhooks")

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
REFERENCE = FIXTURES / "multiformat" / "types.xlsx"

# file -> what its converter lost, each checked against the file's own bytes:
#   "names": no defined name survives (SheetJS writes no BrtName);
#   "empty_strings": cells holding an empty text are not written (LibreOffice);
#   "bool_as_number": TRUE/FALSE stored as float formula results (LibreOffice's ods).
CONVERTED = {
    "multiformat/types_libreoffice.xlsx": {"empty_strings"},
    "multiformat/types_sheetjs.xlsb": {"names"},
    "multiformat/types_libreoffice.ods": {"empty_strings", "bool_as_number"},
    "multiformat/types_gnumeric.ods": set(),
    "ole/types_libreoffice.xls": {"empty_strings"},
    "ole/types_gnumeric.xls": set(),
}

EPOCH = dt.datetime(1970, 1, 1)


def iso_ms(text):
    """Milliseconds since 1970 of an ISO date or date-time text."""
    if "T" not in text:
        text += "T00:00:00"
    return round((dt.datetime.fromisoformat(text) - EPOCH).total_seconds() * 1000)


def duration_ms(text):
    """Milliseconds of an ISO duration PTnHnMnS (hours may run past 24)."""
    assert text.startswith("PT"), text
    rest, total = text[2:], 0.0
    for unit, scale in (("H", 3600), ("M", 60), ("S", 1)):
        if unit in rest:
            number, rest = rest.split(unit, 1)
            total += float(number) * scale
    return round(total * 1000)


def normalise(kind, value):
    if kind in ("Int", "Float"):
        return ("number", float(value))
    if kind == "DateTime":
        ms, is_duration = value
        return ("duration" if is_duration else "datetime", ms)
    if kind == "DateTimeIso":
        return ("datetime", iso_ms(value))
    if kind == "DurationIso":
        return ("duration", duration_ms(value))
    if kind == "SharedString":
        return ("String", value)
    return (kind, value)


def cells(dump, sheet):
    rng = dump["ranges"][sheet]
    out = {}
    for r, row in enumerate(rng["rows"]):
        for c, (kind, value) in enumerate(row):
            if kind != "Empty":
                out[(rng["first"][0] + r, rng["first"][1] + c)] = normalise(kind, value)
    return out


@pytest.fixture(scope="module")
def reference():
    return hooks.sheetreader_dump(str(REFERENCE))


@pytest.mark.parametrize("name", sorted(CONVERTED))
def test_every_format_reads_the_reference_workbook(reference, name):
    lost = CONVERTED[name]
    got = hooks.sheetreader_dump(str(FIXTURES / name))

    assert got["sheets"] == reference["sheets"]
    if "names" not in lost:
        assert [n for n in got["names"] if n[0] == "Squares"] == [("Squares", "Second!$B$2:$B$6")]

    for sheet, _, _ in reference["sheets"]:
        want, have = cells(reference, sheet), cells(got, sheet)
        if "empty_strings" in lost:
            want = {pos: v for pos, v in want.items() if v != ("String", "")}
        assert have.keys() == want.keys(), sheet
        diffs = []
        for pos, expected in want.items():
            actual = have[pos]
            if "bool_as_number" in lost and expected[0] == "Bool":
                expected = ("number", float(expected[1]))
            if actual != expected:
                diffs.append((pos, expected, actual))
        assert not diffs, f"{sheet}: {len(diffs)} cells differ, first {diffs[:5]}"


@pytest.mark.parametrize("name", ["multiformat/types.xlsx", *sorted(CONVERTED)])
def test_header_row_absolute(name):
    path = str(FIXTURES / name)
    plain = hooks.sheetreader_dump(path)["ranges"]
    fixed = hooks.sheetreader_dump(path, 2)["ranges"]
    types = plain["Types"]
    assert fixed["Types"]["first"] == (2, types["first"][1])
    assert fixed["Types"]["rows"] == types["rows"][2 - types["first"][0]:]
    # A sheet with nothing at or below that row has an empty range.
    assert fixed["Hidden"]["rows"] == []


def test_converter_losses_are_real():
    """The exceptions above are the files' own: our reader finds nothing the file holds."""
    xlsb_workbook = _zip_part(FIXTURES / "multiformat/types_sheetjs.xlsb", "xl/workbook.bin")
    assert "Squares".encode("utf-16-le") not in xlsb_workbook
    libre_sheet = _zip_part(FIXTURES / "multiformat/types_libreoffice.xlsx", "xl/worksheets/sheet1.xml")
    assert b'r="C7"' not in libre_sheet  # the reference's empty text at C7
    libre = _zip_part(FIXTURES / "multiformat/types_libreoffice.ods", "content.xml")
    assert b'table:formula="of:=FALSE()" office:value-type="float"' in libre


def _zip_part(path, name):
    import zipfile

    with zipfile.ZipFile(path) as z:
        return z.read(name)
