"""Fixups of what points into an edited sheet, against LibreOffice; range moves checked by hand.

tests/fixtures/fixups/oracle.json holds, for fixups.xlsx and a set of row and column edits of its
sheet Data, what LibreOffice's saved file says about merges, validations, conditional formats,
tables, comments and defined names (made by make_fixup_oracle.py in that folder). Here the same
edits run through our worksheet shift and every fixup; openpyxl reads the result and the two
summaries are compared. Every output is also checked for validity on its own.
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
from openpyxl.formula.translate import Translator
from openpyxl.utils import get_column_letter

hooks = pytest.importorskip("_tavro_testhooks")

HERE = Path(__file__).resolve().parent
FIXTURES = HERE.parent / "fixtures" / "fixups"
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
GRID_ROWS, GRID_COLS = 1048576, 16384


def _oracle_module():
    spec = importlib.util.spec_from_file_location("make_fixup_oracle", FIXTURES / "make_fixup_oracle.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


ORACLE = _oracle_module()
CASES = json.loads((FIXTURES / "oracle.json").read_text())


def edit(src: zipfile.ZipFile, axis: str, at: int, delta: int, sheet: str = "Data") -> bytes:
    """The package after one edit of `sheet`, as the save runs it: the edited sheet's cells, its
    tables, the defined names, then every sheet's own elements and the comments."""
    parts = {n: src.read(n) for n in src.namelist()}
    wb = ET.fromstring(parts["xl/workbook.xml"])
    names = [s.get("name") for s in wb.iter(MAIN + "sheet")]
    for i, name in enumerate(names):
        part = f"xl/worksheets/sheet{i + 1}.xml"
        out = hooks.mutate_sheet(parts[part], axis, at, delta, sheet, name == sheet)
        if out is not None:
            parts[part] = out
        out = hooks.fixup_part("sheet" if name == sheet else "other", parts[part], axis, at, delta, sheet)
        if out is not None:
            parts[part] = out
    for kind, pattern in [("table", r"xl/tables/.*\.xml"), ("comments", r"xl/comments/.*\.xml"),
                          ("vml", r"xl/drawings/.*\.vml"), ("workbook", r"xl/workbook\.xml")]:
        for n in [n for n in parts if re.fullmatch(pattern, n)]:
            out = hooks.fixup_part(kind, parts[n], axis, at, delta, sheet)
            if out is not None:
                parts[n] = out
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as dst:
        for n, b in parts.items():
            dst.writestr(n, b)
    return buf.getvalue()


def cells_of(ref: str) -> set[tuple[int, int]]:
    b = openpyxl.worksheet.cell_range.CellRange(ref)
    return {(r, c) for r in range(b.min_row, b.max_row + 1) for c in range(b.min_col, b.max_col + 1)}


def canonical(summary: dict, case: dict) -> dict:
    """Range lists as the cells they cover (writers split and join ranges differently), less the
    cells of an inserted band: LibreOffice gives inserted rows (columns) the validations and
    conditional formats of the row (column) before them, which the file format does not ask."""
    inserted = set()
    if case["delta"] > 0:
        axis = 1 if case["axis"] == "cols" else 0
        inserted = set(range(case["at"], case["at"] + case["delta"]))

    def cells(refs: str) -> list:
        return sorted(c for c in set().union(*(cells_of(r) for r in refs.split())) if c[axis] not in inserted)

    axis = 1 if case["axis"] == "cols" else 0
    out = {}
    for sheet, s in summary.items():
        if sheet == "names":
            out[sheet] = s
            continue
        s = dict(s)
        s["validations"] = sorted((cells(v[0]), *v[1:]) for v in s["validations"])
        s["conditional_formats"] = sorted((cells(c[0]), *c[1:]) for c in s["conditional_formats"])
        out[sheet] = s
    return out


def check_valid(data: bytes) -> None:
    """What every output must satisfy, whatever the edit: well-formed parts, ascending rows,
    counts equal to children, no empty containers, merges apart, refs on the grid, each table as
    wide as its column list."""
    z = zipfile.ZipFile(io.BytesIO(data))
    openpyxl.load_workbook(io.BytesIO(data))
    for n in z.namelist():
        if not n.endswith(".xml"):
            continue
        root = ET.fromstring(z.read(n))
        for el in root.iter():
            if "count" in el.attrib and el.tag.startswith(MAIN) and el.tag != MAIN + "tableStyleInfo":
                assert int(el.get("count")) == len(list(el)), f"{n}: {el.tag} count"
            if el.tag in {MAIN + t for t in ("mergeCells", "hyperlinks", "dataValidations", "rowBreaks", "colBreaks")}:
                assert len(list(el)) > 0, f"{n}: empty {el.tag}"
            for attr in ("ref", "sqref"):
                for r in (el.get(attr) or "").split():
                    m = re.fullmatch(r"\$?([A-Z]+)\$?(\d+)(?::\$?([A-Z]+)\$?(\d+))?", r)
                    if m:
                        for letters, digits in ((m[1], m[2]), (m[3], m[4])):
                            if letters:
                                col = 0
                                for ch in letters:
                                    col = col * 26 + ord(ch) - 64
                                assert 1 <= int(digits) <= GRID_ROWS and 1 <= col <= GRID_COLS, f"{n}: {r}"
        if root.tag == MAIN + "worksheet":
            last = 0
            for row in root.iter(MAIN + "row"):
                assert int(row.get("r")) > last
                last = int(row.get("r"))
            merges = [cells_of(m.get("ref")) for m in root.iter(MAIN + "mergeCell")]
            for i, a in enumerate(merges):
                assert len(a) > 1
                for b in merges[i + 1:]:
                    assert not a & b, "merges overlap"
        if root.tag == MAIN + "table":
            b = openpyxl.worksheet.cell_range.CellRange(root.get("ref"))
            assert b.max_col - b.min_col + 1 == len(list(root.find(MAIN + "tableColumns")))
        if root.tag == MAIN + "location":
            assert re.fullmatch(r"[A-Z]+\d+(:[A-Z]+\d+)?", root.get("ref"))


def check_comment_shapes(data: bytes) -> None:
    """Each comment's shape in the sheet's VML drawing sits on the comment's cell."""
    z = zipfile.ZipFile(io.BytesIO(data))
    refs = sorted(c.get("ref") for c in ET.fromstring(z.read("xl/comments/comment1.xml")).iter(MAIN + "comment"))
    x = "{urn:schemas-microsoft-com:office:excel}"
    shapes = sorted(f"{get_column_letter(int(d.find(x + 'Column').text) + 1)}{int(d.find(x + 'Row').text) + 1}"
                    for d in ET.fromstring(z.read("xl/drawings/commentsDrawing1.vml")).iter(x + "ClientData"))
    assert shapes == refs


def old_position(pos: tuple[int, int], case: dict) -> tuple[int, int] | None:
    """Where the cell now at `pos` stood before the edit; None for an inserted cell."""
    axis = 1 if case["axis"] == "cols" else 0
    v, at, d = pos[axis], case["at"], case["delta"]
    if v >= at:
        if d > 0 and v < at + d:
            return None
        v -= d
    out = list(pos)
    out[axis] = v
    return tuple(out)


def referenced_values(formula: str, sheet, deleted=lambda pos: False) -> list:
    """The values of the cells each reference of `formula` names, in order: a range's blank cells
    and `deleted` cells left out, "#REF!" for an error reference or a deleted single cell."""
    out = []
    for t in Tokenizer("=" + formula).items:
        if t.type != "OPERAND":
            continue
        if t.subtype == "ERROR" or "#REF!" in t.value:
            out.append("#REF!")
        elif t.subtype == "RANGE":
            ref = t.value.replace("$", "")
            cells = [c for row in sheet[ref] for c in row] if ":" in ref else [sheet[ref]]
            kept = [c.value for c in cells if not deleted((c.row, c.column)) and c.value is not None]
            out.append("#REF!" if ":" not in ref and deleted((cells[0].row, cells[0].column)) else kept)
    return out


def check_formula_meaning(case: dict, src_book, ours_book, src_rules, our_rules) -> None:
    """Validation and conditional-format formulas are relative to their range's top-left cell.
    The edited rule, read at its new top-left cell, must name the cells (by their values) that
    the original rule named when read at that cell's old position: openpyxl's translator moves
    the original to that position, the values compare the cells across the edit."""
    by_type = {r[1]: r for r in our_rules}
    for rule in src_rules:
        ours = by_type.get(rule[1])
        if ours is None:
            continue  # every cell of it was deleted
        top = min(cells_of_list(rule[0]))
        new_top = min(cells_of_list(ours[0]))
        old = old_position(new_top, case)
        assert old is not None
        for f_old, f_new in zip(rule[2], ours[2]):
            if f_old is None or f_old == "0":
                continue
            moved = Translator("=" + f_old, origin=coord(top)).translate_formula(coord(old))[1:]
            want = referenced_values(moved, src_book["Data"], lambda pos: deleted(pos, case))
            got = referenced_values(f_new, ours_book["Data"])
            assert got == want, (rule, ours)


def deleted(pos: tuple[int, int], case: dict) -> bool:
    v = pos[1 if case["axis"] == "cols" else 0]
    return case["delta"] < 0 and case["at"] <= v < case["at"] - case["delta"]


def cells_of_list(refs: str) -> set[tuple[int, int]]:
    return set().union(*(cells_of(r) for r in refs.split()))


def coord(pos: tuple[int, int]) -> str:
    return f"{get_column_letter(pos[1])}{pos[0]}"


@pytest.mark.parametrize("case", CASES, ids=lambda c: f"{c['axis']}{c['at']}{c['delta']:+d}")
def test_fixups_match_libreoffice(case):
    data = edit(zipfile.ZipFile(FIXTURES / "fixups.xlsx"), case["axis"], case["at"], case["delta"])
    check_valid(data)
    check_comment_shapes(data)
    path = io.BytesIO(data)
    ours = canonical(ORACLE.summary(path), case)
    theirs = canonical(case["summary"], case)
    assert ours["names"] == theirs["names"]
    for sheet in ("Data", "Other"):
        # LibreOffice keeps a merge on its top-left cell, so deleting that cell's row (column)
        # drops the merge; the format keeps what is left of it (two cells or more), starting
        # at the first surviving row (column), which is `at`.
        extra = set(ours[sheet]["merges"]) - set(theirs[sheet]["merges"])
        assert set(theirs[sheet]["merges"]) <= set(ours[sheet]["merges"])
        for m in extra:
            b = openpyxl.worksheet.cell_range.CellRange(m)
            assert case["delta"] < 0 and (b.min_col if case["axis"] == "cols" else b.min_row) == case["at"], m
        assert [c[:2] for c in ours[sheet]["conditional_formats"]] == [c[:2] for c in theirs[sheet]["conditional_formats"]]
        for key in ("tables", "comments"):
            assert ours[sheet][key] == theirs[sheet][key], f"{sheet} {key}"
        assert [v[:2] for v in ours[sheet]["validations"]] == [v[:2] for v in theirs[sheet]["validations"]]
    # Links sit where LibreOffice puts them; a link to a place in the sheet still leads to the
    # same cell (LibreOffice leaves the place's text as it was, which then names another cell).
    assert [l[0] for l in ours["Data"]["links"]] == [l[0] for l in theirs["Data"]["links"]]
    src_links = dict((tuple(l[::-1]) for l in ORACLE.summary(str(FIXTURES / "fixups.xlsx"))["Data"]["links"]))
    src_book = openpyxl.load_workbook(FIXTURES / "fixups.xlsx")
    ours_book = openpyxl.load_workbook(io.BytesIO(data))
    for (cell, target), (_, lo_target) in zip(ours["Data"]["links"], theirs["Data"]["links"]):
        if target.startswith("http"):
            assert target == lo_target
            continue
        assert lo_target in src_links  # LibreOffice's text is the original place
        want = referenced_values(lo_target.split("!")[1], src_book["Data"], lambda pos: deleted(pos, case))
        got = ["#REF!"] if "#REF!" in target else referenced_values(target.split("!")[-1], ours_book["Data"])
        assert got == want, (cell, target)
    # Formulas on another sheet that name the edited one: LibreOffice's text.
    assert [v[2] for v in ours["Other"]["validations"]] == [v[2] for v in theirs["Other"]["validations"]]
    # Formulas on the edited sheet: by their meaning. (LibreOffice leaves them as they were
    # when it inserts, and writes "#REF!" for a rule whose first row it deletes: neither is
    # what the file format reads.)
    raw = ORACLE.summary(io.BytesIO(data))["Data"]
    src = ORACLE.summary(str(FIXTURES / "fixups.xlsx"))["Data"]
    check_formula_meaning(case, src_book, ours_book, [(v[0], v[1], v[2:]) for v in src["validations"]],
                          [(v[0], v[1], v[2:]) for v in raw["validations"]])
    check_formula_meaning(case, src_book, ours_book, src["conditional_formats"], raw["conditional_formats"])


# ---- range moves ----

def move_fixture() -> bytes:
    """A sheet with values in A1:F12 (each cell's value names its cell) but for rows 8 and 9,
    a merge and a validation."""
    rows = []
    for r in [r for r in range(1, 13) if r not in (8, 9)]:
        cells = "".join(f'<c r="{get_column_letter(c)}{r}" t="inlineStr"><is><t>{get_column_letter(c)}{r}</t></is></c>'
                        for c in range(1, 7))
        rows.append(f'<row r="{r}" spans="1:7">{cells}</row>')
    return (f'<worksheet xmlns="{MAIN[1:-1]}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
            '<dimension ref="A1:F12"/><sheetData>' + "".join(rows) + "</sheetData>"
            '<mergeCells count="1"><mergeCell ref="B2:C2"/></mergeCells>'
            '<dataValidations count="1"><dataValidation type="list" sqref="B2:C3 F12"><formula1>"a,b"</formula1></dataValidation></dataValidations>'
            "</worksheet>").encode()


def book_with(sheet_xml: bytes) -> openpyxl.Workbook:
    src = zipfile.ZipFile(HERE.parent / "fixtures" / "refshift" / "plain_refs.xlsx")
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as dst:
        for info in src.infolist():
            dst.writestr(info.filename, sheet_xml if info.filename == "xl/worksheets/sheet1.xml" else src.read(info.filename))
    return openpyxl.load_workbook(buf)


def check_sheet_valid(xml: bytes) -> None:
    root = ET.fromstring(xml)
    last = 0
    for row in root.iter(MAIN + "row"):
        r = int(row.get("r"))
        assert r > last, f"row {r} after {last}"
        last = r
        prev = 0
        for c in row.iter(MAIN + "c"):
            m = re.fullmatch(r"([A-Z]+)(\d+)", c.get("r"))
            assert m and int(m[2]) == r
            col = openpyxl.utils.column_index_from_string(m[1])
            assert col > prev
            prev = col
    merges = [cells_of(m.get("ref")) for m in root.iter(MAIN + "mergeCell")]
    for i, a in enumerate(merges):
        for b in merges[i + 1:]:
            assert not a & b, "merges overlap"
    mc = root.find(MAIN + "mergeCells")
    if mc is not None:
        assert int(mc.get("count")) == len(list(mc)) > 0


MOVES = [
    # (r1, c1, r2, c2, dr, dc)
    (1, 1, 2, 2, 1, 0),       # overlapping, down
    (3, 2, 5, 4, -2, -1),     # overlapping, up and left
    (10, 1, 12, 2, -9, 3),    # far above: rows exist
    (1, 1, 3, 3, 6, 0),       # onto the missing rows 8 and 9: created in order
    (2, 5, 4, 6, 20, 0),      # below every row
    (5, 1, 6, 6, 0, 10),      # right, onto empty columns
    (8, 1, 9, 6, -5, 0),      # an empty source clears the destination
    (1, 1, 12, 6, 1000, 100),  # far away: every row created
]


@pytest.mark.parametrize("move", MOVES, ids=str)
def test_move_matches_a_model(move):
    r1, c1, r2, c2, dr, dc = move
    src = move_fixture()
    before = book_with(src).active
    model = {(c.row, c.column): c.value for row in before.iter_rows() for c in row if c.value is not None}
    moved = {(r, c): v for (r, c), v in model.items() if r1 <= r <= r2 and c1 <= c <= c2}
    for pos in list(model):
        if pos in moved or (r1 + dr <= pos[0] <= r2 + dr and c1 + dc <= pos[1] <= c2 + dc):
            del model[pos]
    model.update({(r + dr, c + dc): v for (r, c), v in moved.items()})
    # The merge B2:C2 moves when it lies in the source, gives way when the destination covers
    # it, and refuses the move when the destination holds only part of it.
    merge = cells_of("B2:C2")
    dest = cells_of(f"{get_column_letter(c1 + dc)}{r1 + dr}:{get_column_letter(c2 + dc)}{r2 + dr}")
    inside = merge <= cells_of(f"{get_column_letter(c1)}{r1}:{get_column_letter(c2)}{r2}")
    if not inside and merge & dest and not merge <= dest:
        with pytest.raises(ValueError, match="refused"):
            hooks.move_cells(src, r1, c1, r2, c2, dr, dc, False)
        return
    out = hooks.move_cells(src, r1, c1, r2, c2, dr, dc, False)
    check_sheet_valid(out)
    after = book_with(out).active
    got = {(c.row, c.column): c.value for row in after.iter_rows() for c in row if c.value is not None}
    assert got == model
    merges = [str(m) for m in after.merged_cells.ranges]
    if inside:
        assert merges == [f"{get_column_letter(2 + dc)}{2 + dr}:{get_column_letter(3 + dc)}{2 + dr}"]
    else:
        assert merges == ([] if merge <= dest else ["B2:C2"])

