"""Row and column insertion and deletion against LibreOffice.

tests/fixtures/refshift/oracle.json holds, for hand-made workbooks and a set of edits, the
formulas LibreOffice writes after making the same edit through UNO (made by
make_refshift_oracle.py in that folder). Here each edit runs through our worksheet rewrite (the
edited sheet moves its cells, every other sheet has its formulas shifted), openpyxl reads the
result back, and every formula is compared with LibreOffice's token by token.
"""
from __future__ import annotations

import importlib.util
import io
import json
import re
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import openpyxl
import pytest
from openpyxl.formula.tokenizer import Tokenizer

hooks = pytest.importorskip("_tavro_testhooks")

HERE = Path(__file__).resolve().parent
FIXTURES = HERE.parent / "fixtures" / "refshift"
ORACLE = json.loads((FIXTURES / "oracle.json").read_text())
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def sheet_parts(book: zipfile.ZipFile) -> dict[str, str]:
    """Sheet name -> part name; the fixtures number their sheets in workbook order."""
    wb = ET.fromstring(book.read("xl/workbook.xml"))
    return {s.get("name"): f"xl/worksheets/sheet{i + 1}.xml" for i, s in enumerate(wb.iter(MAIN + "sheet"))}


def edit_book(fixture: str, sheet: str, axis: str, at: int, delta: int) -> tuple[bytes, dict[str, bytes]]:
    src = zipfile.ZipFile(FIXTURES / fixture)
    parts = sheet_parts(src)
    edited = {}
    for name, part in parts.items():
        out = hooks.mutate_sheet(src.read(part), axis, at, delta, sheet, name == sheet)
        if out is not None:
            edited[part] = out
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as dst:
        for info in src.infolist():
            dst.writestr(info.filename, edited.get(info.filename, src.read(info.filename)))
    return buf.getvalue(), edited


def formulas(data: bytes) -> dict[str, dict[str, str]]:
    wb = openpyxl.load_workbook(io.BytesIO(data))
    out = {}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for cell in row:
                v = cell.value
                if isinstance(v, str) and v.startswith("="):
                    cells[cell.coordinate] = v
                elif type(v).__name__ == "ArrayFormula":
                    cells[cell.coordinate] = v.text
        out[ws.title] = cells
    return out


RANGE = re.compile(r"^(\$?)([A-Z]+)(\$?)(\d+):(\$?)([A-Z]+)(\$?)(\d+)$")


def canonical(operand: str) -> str:
    """One spelling for a range whatever notation the writer chose: corners in ascending order,
    a range over all rows written as whole columns."""
    sheet, _, ref = operand.rpartition("!")
    m = RANGE.match(ref)
    if m:
        ca, a, ra, r1, cb, b, rb, r2 = m.groups()
        key = lambda s: (len(s), s)
        if key(a) > key(b):
            ca, a, cb, b = cb, b, ca, a
        if int(r1) > int(r2):
            ra, r1, rb, r2 = rb, r2, ra, r1
        ref = f"{ca}{a}:{cb}{b}" if (r1, r2) == ("1", "1048576") else f"{ca}{a}{ra}{r1}:{cb}{b}{rb}{r2}"
    return f"{sheet}!{ref}" if sheet else ref


def tokens(formula: str) -> list[tuple[str, str]]:
    return [(t.type, canonical(t.value) if t.subtype == "RANGE" else t.value) for t in Tokenizer(formula).items]


# LibreOffice rewrites a structured reference to a deleted table column as Sales['#REF!]; the
# table's own fixup is a separate edit, and bracketed text is never shifted here.
DELETED_TABLE_COLUMN = "'#REF!]"


def check_part(xml: bytes) -> None:
    """Well-formed, rows ascending, cells ascending in their rows, every shared member's group
    has a master."""
    root = ET.fromstring(xml)
    last_row = 0
    masters, members = set(), set()
    for row in root.iter(MAIN + "row"):
        r = int(row.get("r"))
        assert r > last_row, f"row {r} after {last_row}"
        last_row = r
        last_col = 0
        for c in row.iter(MAIN + "c"):
            ref = c.get("r")
            m = re.fullmatch(r"([A-Z]+)(\d+)", ref)
            assert m and int(m.group(2)) == r, ref
            col = 0
            for ch in m.group(1):
                col = col * 26 + ord(ch) - 64
            assert col > last_col, ref
            last_col = col
            f = c.find(MAIN + "f")
            if f is not None and f.get("t") == "shared":
                (masters if f.get("ref") else members).add(f.get("si"))
    assert members <= masters, f"shared members without a master: {members - masters}"
    assert last_row <= 1048576


CASES = [pytest.param(e, id=f"{e['fixture']}-{e['axis']}{e['at']}{e['delta']:+d}") for e in ORACLE]


@pytest.mark.parametrize("case", CASES)
def test_edit_matches_libreoffice(case):
    data, edited = edit_book(case["fixture"], case["sheet"], case["axis"], case["at"], case["delta"])
    for xml in edited.values():
        check_part(xml)
    ours = formulas(data)
    for sheet, expected in case["formulas"].items():
        got = ours[sheet]
        assert sorted(got) == sorted(expected), f"{sheet}: formula cells differ"
        for cell, text in expected.items():
            if DELETED_TABLE_COLUMN in text:
                assert "[" in got[cell] and DELETED_TABLE_COLUMN not in got[cell]
                continue
            assert tokens(got[cell]) == tokens(text), f"{sheet}!{cell}: {got[cell]} != {text}"


def _oracle_script():
    spec = importlib.util.spec_from_file_location("make_refshift_oracle", FIXTURES / "make_refshift_oracle.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("case", [c for c in CASES if "widths" in c.values[0]])
def test_column_widths_match_libreoffice(case, tmp_path):
    data, _ = edit_book(case["fixture"], case["sheet"], case["axis"], case["at"], case["delta"])
    path = tmp_path / "edited.xlsx"
    path.write_bytes(data)
    assert _oracle_script().column_widths(str(path), case["sheet"]) == case["widths"]


def minimal_sheet(body: str, head: str = "") -> bytes:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        f'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">{head}'
        f"<sheetData>{body}</sheetData></worksheet>"
    ).encode()


@pytest.mark.parametrize(
    "part, axis, at, delta",
    [
        (b"<worksheet/>", "rows", 1, 1),  # no sheet data at all
        (minimal_sheet('<row r="1"><c r="A1"><v>1</v></c></row>'), "rows", 0, 1),
        (minimal_sheet('<row r="1048576"><c r="A1048576"><v>1</v></c></row>'), "rows", 1, 1),
        (minimal_sheet('<row r="1"><c r="XFD1"><v>1</v></c></row>'), "cols", 2, 1),
        (minimal_sheet('<row r="1"><c r="A1"><v>1</v></c'), "rows", 1, 1),  # cut off
    ],
)
def test_refusals(part, axis, at, delta):
    with pytest.raises(ValueError, match="refused"):
        hooks.mutate_sheet(part, axis, at, delta, "Data", True)


def test_empty_sheet_data_gets_head_fixups():
    part = minimal_sheet("", head='<dimension ref="B2:C3"/><cols><col min="2" max="16384" width="5"/></cols>')
    part = part.replace(b"<sheetData></sheetData>", b"<sheetData/>")
    out = hooks.mutate_sheet(part, "cols", 1, 2, "Data", True)
    root = ET.fromstring(out)
    # A sheet without cells declares the placeholder A1 (shifted, B2:C3 would name cells that
    # are not there).
    assert root.find(MAIN + "dimension").get("ref") == "A1"
    col = root.find(f"{MAIN}cols/{MAIN}col")
    assert (col.get("min"), col.get("max"), col.get("width")) == ("4", "16384", "5")
