"""diff_parts against zipfile's own reading of the central directory, and diff_workbooks on pairs of
workbooks with known edits made by openpyxl, XlsxWriter, our writer and LibreOffice."""
import io
import random
import shutil
import subprocess
import warnings
import zipfile

import openpyxl
import pytest
import xlsxwriter
from openpyxl.styles import Font, PatternFill

import tavro._tavro as m


# ---------------------------------------------------------------------------------------------
# diff_parts


def crc_map(data):
    # zipfile keeps every record; a part name listed twice counts once, by its first record (the
    # copy every reader of ours reads). Part names compare without regard to ASCII case.
    out = {}
    for info in zipfile.ZipFile(io.BytesIO(data)).infolist():
        out.setdefault(info.filename.encode().lower(), (info.filename, info.CRC))
    return out


def oracle(a, b):
    ca, cb = crc_map(a), crc_map(b)
    out = [(ca[k][0], "removed") for k in ca if k not in cb]
    out += [(ca[k][0], "value_changed") for k in ca if k in cb and ca[k][1] != cb[k][1]]
    out += [(cb[k][0], "added") for k in cb if k not in ca]
    return sorted(out, key=lambda p: p[0].encode())


def make_zip(entries):
    buf = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are the point of some cases
        with zipfile.ZipFile(buf, "w") as z:
            for name, data, method in entries:
                z.writestr(zipfile.ZipInfo(name), data, compress_type=method)
    return buf.getvalue()


def random_pair(rng):
    # "XL/Styles.xml" is the part "xl/styles.xml" stored in another case.
    names = [f"xl/worksheets/sheet{i}.xml" for i in range(1, 12)] + ["xl/styles.xml", "docs/", "Z.xml", "a.xml",
                                                                      "xl/media/ü.png", "XL/Styles.xml"]
    methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED]
    a = [(n, rng.randbytes(rng.randint(0, 40)), rng.choice(methods)) for n in rng.sample(names, 10)]
    b = []
    for name, data, method in a:
        roll = rng.random()
        if roll < 0.15:
            continue  # removed
        if roll < 0.3:
            data = data + b"!"  # changed
        elif roll < 0.45:
            method = methods[1 - methods.index(method)]  # recompressed, same content
        b.append((name, data, method))
    for n in names:
        if rng.random() < 0.2 and n not in {e[0] for e in b}:
            b.append((n, rng.randbytes(5), rng.choice(methods)))  # added
    for side in (a, b):
        if side and rng.random() < 0.3:
            name = rng.choice(side)[0]
            side.append((name, rng.randbytes(3), zipfile.ZIP_STORED))  # listed twice, the first one counts
    rng.shuffle(b)
    return make_zip(a), make_zip(b)


def test_diff_parts_equals_the_zipfile_oracle(tmp_path):
    rng = random.Random(7)
    in_another_case = 0  # pairs where one part is stored under two spellings
    for i in range(60):
        a, b = random_pair(rng)
        pa, pb = tmp_path / f"a{i}.zip", tmp_path / f"b{i}.zip"
        pa.write_bytes(a)
        pb.write_bytes(b)
        got = [(d["name"], d["kind"]) for d in m.diff_parts(str(pa), str(pb))]
        assert got == oracle(a, b), i
        assert [(d["name"], d["kind"]) for d in m.diff_parts(str(pb), str(pa))] == oracle(b, a), i
        ca, cb = crc_map(a), crc_map(b)
        in_another_case += any(ca[k][0] != cb[k][0] for k in ca.keys() & cb.keys())
    assert in_another_case > 0
    assert m.diff_parts(str(pa), str(pa)) == []


def test_diff_parts_errors(tmp_path):
    good = tmp_path / "good.zip"
    good.write_bytes(make_zip([("a.xml", b"<a/>", zipfile.ZIP_STORED)]))
    junk = tmp_path / "junk.zip"
    junk.write_bytes(b"not a zip at all" * 10)
    # A damaged central-directory record: its signature overwritten.
    data = bytearray(make_zip([("a.xml", b"x", zipfile.ZIP_STORED), ("b.xml", b"y", zipfile.ZIP_STORED)]))
    cd = data.rfind(b"PK\x01\x02")
    data[cd:cd + 4] = b"XXXX"
    broken = tmp_path / "broken.zip"
    broken.write_bytes(bytes(data))
    for fn in (m.diff_parts, m.diff_workbooks):
        with pytest.raises(m.ArrowError, match=r"^tavro error: io error: "):
            fn(str(tmp_path / "missing.xlsx"), str(good))
        for a, b in ((junk, good), (good, junk)):  # the file that is no package is the one named
            with pytest.raises(m.WorkbookFormatError, match=r"junk\.zip is not an xlsx workbook \(it looks like text\)$"):
                fn(str(a), str(b))
        with pytest.raises(m.ArrowError, match=r"^tavro error: format error: corrupt central directory in b: "):
            fn(str(good), str(broken))
        with pytest.raises(m.ArrowError, match=r"in a: "):
            fn(str(broken), str(broken))
        with pytest.raises(TypeError, match="a_path"):
            fn(3, str(good))
        assert fn(good, good) == fn(str(good), str(good))  # os.PathLike paths


# ---------------------------------------------------------------------------------------------
# diff_workbooks


def cells_of(result):
    return [(c["sheet"], c["cell"], c["kind"], c["before"], c["after"]) for c in result["cells"]]


def base_book():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["name", "qty", "price", "total"])
    for i, fruit in enumerate(["apple", "pear", "plum", "fig"], start=2):
        ws.append([fruit, i, i * 1.5, f"=B{i}*C{i}"])
    other = wb.create_sheet("Notes")
    other["A1"] = "apple"
    other["B2"] = True
    return wb


EDITS = [
    ("value", lambda wb: wb["Data"].__setitem__("B3", 30), [("Data", "B3", "value_changed", "3", "30")]),
    ("text", lambda wb: wb["Data"].__setitem__("A2", "apricot"), [("Data", "A2", "value_changed", "apple", "apricot")]),
    ("formula", lambda wb: wb["Data"].__setitem__("D4", "=B4+C4"), [("Data", "D4", "formula_changed", "B4*C4", "B4+C4")]),
    ("type", lambda wb: wb["Data"].__setitem__("B5", "5"), [("Data", "B5", "type_changed", "n", "s")]),
    ("bool", lambda wb: wb["Notes"].__setitem__("B2", False), [("Notes", "B2", "value_changed", "TRUE", "FALSE")]),
    ("added cell", lambda wb: wb["Data"].__setitem__("F2", 7), [("Data", "F2", "added", None, "7")]),
    ("removed cell", lambda wb: wb["Data"].__setitem__("C2", None), [("Data", "C2", "removed", "3", None)]),
    ("added row", lambda wb: wb["Data"].append(["kiwi", 9]),
     [("Data", "A6", "added", None, "kiwi"), ("Data", "B6", "added", None, "9")]),
    ("removed row", lambda wb: wb["Data"].delete_rows(5),
     [("Data", "A5", "removed", "fig", None), ("Data", "B5", "removed", "5", None),
      ("Data", "C5", "removed", "7.5", None), ("Data", "D5", "removed", "=B5*C5", None)]),
    ("added sheet", lambda wb: wb.create_sheet("Extra").__setitem__("C3", "x"), [("Extra", "C3", "added", None, "x")]),
    ("removed sheet", lambda wb: wb.remove(wb["Notes"]),
     [("Notes", "A1", "removed", "apple", None), ("Notes", "B2", "removed", "TRUE", None)]),
    ("restyled only", lambda wb: [setattr(c, "font", Font(bold=True)) for row in wb["Data"]["A1:H9"] for c in row]
     + [setattr(wb["Notes"]["D4"], "fill", PatternFill("solid", fgColor="FF0000"))], []),
    ("tabs reordered", lambda wb: wb.move_sheet("Notes", offset=-1), []),
]


@pytest.mark.parametrize("what,edit,expected", EDITS, ids=[e[0] for e in EDITS])
def test_openpyxl_edits_are_reported_exactly(tmp_path, what, edit, expected):
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    base_book().save(a)
    wb = openpyxl.load_workbook(a)
    edit(wb)
    wb.save(b)
    result = m.diff_workbooks(str(a), str(b))
    assert cells_of(result) == expected
    assert result["identical"] is False  # openpyxl rewrites the other parts too


def test_a_shared_string_edited_in_place_is_reported_as_its_texts(tmp_path):
    # Only the shared-strings part changes: the sheet's bytes (and CRC) stay the same.
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    xlsxwriter_book(a, [["apple"], ["pear"], ["plum"]], inline=False)
    with zipfile.ZipFile(a) as zin, zipfile.ZipFile(b, "w") as zout:
        for info in zin.infolist():
            data = zin.read(info)
            if info.filename == "xl/sharedStrings.xml":
                data = data.replace(b">pear<", b">pe&amp;ar<")
            zout.writestr(info, data)
    result = m.diff_workbooks(str(a), str(b))
    assert [p["name"] for p in result["parts"]] == ["xl/sharedStrings.xml"]
    assert cells_of(result) == [("Data", "A2", "value_changed", "pear", "pe&ar")]


def test_parts_stored_in_another_case_are_the_same_parts(tmp_path):
    # Every entry under xl/ renamed to upper case: the same parts for the package format, and
    # the same cells; with B3 edited too, that one cell is all that differs.
    a, b, c = tmp_path / "a.xlsx", tmp_path / "b.xlsx", tmp_path / "c.xlsx"
    base_book().save(a)
    wb = openpyxl.load_workbook(a)
    wb["Data"]["B3"] = 30
    wb.save(c)
    for src, dst in ((a, b), (c, c)):
        with zipfile.ZipFile(src) as zin:
            items = [(i.filename, zin.read(i)) for i in zin.infolist()]
        with zipfile.ZipFile(dst, "w") as zout:
            for name, data in items:
                zout.writestr(name.upper() if name.startswith("xl/") else name, data)
    assert "XL/WORKSHEETS/SHEET1.XML" in zipfile.ZipFile(b).namelist()
    assert m.diff_parts(str(a), str(b)) == []
    assert m.diff_workbooks(str(a), str(b)) == {"identical": True, "parts": [], "cells": []}
    result = m.diff_workbooks(str(a), str(c))
    assert cells_of(result) == [("Data", "B3", "value_changed", "3", "30")]
    assert all(p["kind"] == "value_changed" for p in result["parts"])


def test_swapping_the_sides_swaps_added_and_removed(tmp_path):
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    base_book().save(a)
    wb = openpyxl.load_workbook(a)
    wb["Data"]["G7"] = 1
    wb["Data"]["B2"] = None
    wb.save(b)
    forward, back = cells_of(m.diff_workbooks(str(a), str(b))), cells_of(m.diff_workbooks(str(b), str(a)))
    flip = {"added": "removed", "removed": "added"}
    assert sorted(back) == sorted((s, c, flip.get(k, k), after, before) for s, c, k, before, after in forward)


def xlsxwriter_book(path, rows, inline, first=None):
    wb = xlsxwriter.Workbook(str(path), {"strings_to_numbers": False, "in_memory": True})
    ws = wb.add_worksheet("Data")
    if first:
        ws.write(*first)  # written first, so its string takes index 0 and every other string moves up
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            if v is not None:
                if inline and isinstance(v, str):
                    ws.write_rich_string(r, c, v[:1], wb.add_format({"bold": True}), v[1:])  # runs, joined on read
                else:
                    ws.write(r, c, v)
    wb.close()


ROWS = [["id", "label", "score"], [1, "alpha", 0.5], [2, "beta", 1.25], [3, "gamma", None]]


def test_the_same_cells_written_by_different_programs_are_no_change(tmp_path):
    x = tmp_path / "x.xlsx"
    xlsxwriter_book(x, ROWS, inline=False)
    rich = tmp_path / "rich.xlsx"
    xlsxwriter_book(rich, ROWS, inline=True)
    o = tmp_path / "o.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    for row in ROWS:
        wb.active.append(row)
    wb.save(o)
    sheet = {"name": "Data", "rows": ROWS}
    ours_inline, ours_sst = tmp_path / "inline.xlsx", tmp_path / "sst.xlsx"
    m.write_excel_turbo(str(ours_inline), [sheet], string_mode="inline")
    m.write_excel_turbo(str(ours_sst), [sheet], string_mode="sst")
    files = [x, rich, o, ours_inline, ours_sst]
    for p in files:
        for q in files:
            assert m.diff_workbooks(str(p), str(q))["cells"] == [], (p.name, q.name)


def test_xlsxwriter_edits_are_reported_exactly(tmp_path):
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    xlsxwriter_book(a, ROWS, inline=False)
    edited = [list(r) for r in ROWS]
    edited[1][1] = "ALPHA"
    edited[3][2] = 9
    edited[2][0] = None
    xlsxwriter_book(b, edited, inline=False)
    assert cells_of(m.diff_workbooks(str(a), str(b))) == [
        ("Data", "B2", "value_changed", "alpha", "ALPHA"), ("Data", "A3", "removed", "2", None),
        ("Data", "C4", "added", None, "9")]


def test_renumbered_shared_strings_are_no_change(tmp_path):
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    xlsxwriter_book(a, ROWS, inline=False)
    xlsxwriter_book(b, ROWS, inline=False, first=(9, 5, "zebra"))
    result = m.diff_workbooks(str(a), str(b))
    assert {"name": "xl/sharedStrings.xml", "kind": "value_changed"} in result["parts"]
    assert cells_of(result) == [("Data", "F10", "added", None, "zebra")]


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_resaves_show_only_the_edits(tmp_path):
    # LibreOffice rewrites every part its own way (shared strings, styles, cached values); a
    # re-save of the same workbook shows no cell change, and a re-saved edit shows only the edit.
    src = tmp_path / "src"
    src.mkdir()
    wb = base_book()
    # Plain values: LibreOffice adds cached values to formulas, and writes TRUE as the formula TRUE().
    wb["Notes"]["B2"] = 2
    for r in range(2, 6):
        wb["Data"][f"D{r}"] = r * 10
    wb.save(src / "a.xlsx")
    wb["Data"]["B4"] = 400
    wb["Data"]["A5"] = "date palm"
    wb["Notes"]["C9"] = "new"
    wb.save(src / "b.xlsx")
    out = tmp_path / "out"
    subprocess.run(["soffice", f"-env:UserInstallation=file://{tmp_path}/lo", "--headless", "--convert-to",
                    "xlsx:Calc MS Excel 2007 XML", "--outdir", str(out), str(src / "a.xlsx"), str(src / "b.xlsx")],
                   check=True, capture_output=True, timeout=240)
    lo_a, lo_b = out / "a.xlsx", out / "b.xlsx"
    assert m.diff_workbooks(str(src / "a.xlsx"), str(lo_a))["cells"] == []
    expected = [("Data", "B4", "value_changed", "4", "400"), ("Data", "A5", "value_changed", "fig", "date palm"),
                ("Notes", "C9", "added", None, "new")]
    assert cells_of(m.diff_workbooks(str(lo_a), str(lo_b))) == expected
    assert cells_of(m.diff_workbooks(str(src / "a.xlsx"), str(lo_b))) == expected


# ---------------------------------------------------------------------------------------------
# Pairs made by our editor, checked against openpyxl's reading of both files


def openpyxl_cells(path):
    formulas, values = openpyxl.load_workbook(path), openpyxl.load_workbook(path, data_only=True)
    out = {}
    for ws in formulas.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                formula = c.value[1:] if c.data_type == "f" else None
                value = values[ws.title][c.coordinate].value
                if formula is not None or value is not None:
                    cells[(c.row, c.column)] = (formula, value)
        out[ws.title] = cells
    return out


def kind_of(v):
    return "b" if isinstance(v, bool) else "n" if isinstance(v, (int, float)) else "s"


def same_value(x, y):
    if x is None or y is None or kind_of(x) != kind_of(y):
        return x is y or str(x) == str(y)  # "5" and 5 show alike: a change of type only
    return float(x) == float(y) if kind_of(x) == "n" else x == y


def openpyxl_changes(a, b):
    # The cells that differ as a user sees them: added, removed, formula, value, then type.
    ca, cb = openpyxl_cells(a), openpyxl_cells(b)
    out = []
    for sheet in list(ca) + [s for s in cb if s not in ca]:
        xa, xb = ca.get(sheet, {}), cb.get(sheet, {})
        for r, c in sorted(set(xa) | set(xb)):
            cell = openpyxl.utils.get_column_letter(c) + str(r)
            if (r, c) not in xb:
                out.append((sheet, cell, "removed"))
            elif (r, c) not in xa:
                out.append((sheet, cell, "added"))
            elif xa[(r, c)][0] != xb[(r, c)][0]:
                out.append((sheet, cell, "formula_changed"))
            elif not same_value(xa[(r, c)][1], xb[(r, c)][1]):
                out.append((sheet, cell, "value_changed"))
            elif kind_of(xa[(r, c)][1]) != kind_of(xb[(r, c)][1]):
                out.append((sheet, cell, "type_changed"))
    return out


def shows(text, formula, value):
    # Whether a reported text is what openpyxl read: a formula never calculated shows as its text.
    if value is None:
        return text == "=" + formula
    if isinstance(value, bool):
        return text == ("TRUE" if value else "FALSE")
    return text == value if isinstance(value, str) else float(text) == float(value)


def set_values(wb):
    wb["Data"]["B3"] = 30  # D3's cached value follows
    wb["Data"]["A2"] = "apricot"
    wb["Data"]["B5"] = "5"
    wb["Notes"]["B2"] = False


EDITOR_EDITS = [
    ("values", set_values),
    ("cleared and added cells", lambda wb: [wb["Data"].__setitem__("C2", None), wb["Notes"].__setitem__("F9", 1.5)]),
    ("formula", lambda wb: wb["Data"].__setitem__("D4", "=B4+C4")),
    ("inserted rows", lambda wb: wb["Data"].insert_rows(3, 2)),
    ("deleted row", lambda wb: wb["Data"].delete_rows(4)),
    ("restyled only", lambda wb: [wb["Data"].set_cell_style(r, c, font={"bold": True}, fill={"fg_color": "FF0000"})
                                  for r in range(1, 6) for c in range(1, 5)]),
]


@pytest.mark.parametrize("what,edit", EDITOR_EDITS, ids=[e[0] for e in EDITOR_EDITS])
def test_editor_edits_are_reported_exactly(tmp_path, what, edit):
    # The base goes through the editor once, so its formulas carry cached values as the edited
    # copy's do: what differs is then only what the edit changed.
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    base_book().save(b)
    m.edit_excel(str(b)).save(str(a))
    wb = m.edit_excel(str(a))
    edit(wb)
    wb.save(str(b))
    expected = openpyxl_changes(a, b)
    assert (expected == []) == (what == "restyled only")
    result = m.diff_workbooks(str(a), str(b))
    assert [(c["sheet"], c["cell"], c["kind"]) for c in result["cells"]] == expected
    before, after = openpyxl_cells(a), openpyxl_cells(b)
    for c in result["cells"]:
        if c["kind"] == "value_changed":
            key = openpyxl.utils.cell.coordinate_to_tuple(c["cell"])
            for text, side in ((c["before"], before), (c["after"], after)):
                formula, want = side[c["sheet"]][key]
                assert shows(text, formula, want), (c, formula, want)
