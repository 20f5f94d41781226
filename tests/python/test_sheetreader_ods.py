"""The spreadsheet reader's ods format against independent readers of the same files: pandas' "odf"
engine for every sheet it can read (it cannot read durations of a day or more, which it parses
from the text shown) and odfpy's own document tree for sheet names, visibility, named ranges and
every cell's kind and value, on files written by LibreOffice and Gnumeric."""
import datetime
import math
import pathlib

import pandas as pd
import pytest
from odf import teletype
from odf.office import Spreadsheet
from odf.opendocument import load
from odf.style import Style, TableProperties
from odf.table import CoveredTableCell, NamedExpression, NamedRange, Table, TableCell, TableRow

import _tavro_testhooks as hooks

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "multiformat"
ODS = [FIXTURES / "types_libreoffice.ods", FIXTURES / "types_gnumeric.ods"]
ERRORS = {"#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!"}


TEXT_NS = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
PARAGRAPHS = {(TEXT_NS, "p"), (TEXT_NS, "h")}


def qname(node):
    return getattr(node, "qname", None)


def rows_of(node):
    """The table rows under a table, inside row groups and header rows too, never in cells."""
    for child in node.childNodes:
        if qname(child) == TableRow().qname:
            yield child
        elif qname(child) not in (None, TableCell().qname, CoveredTableCell().qname) and child.childNodes:
            yield from rows_of(child)


def cell_text(cell):
    return "\n".join(teletype.extractText(p) for p in cell.childNodes if qname(p) in PARAGRAPHS)


def odfpy_cell(cell):
    """(kind, value) as the dump shows the cell odfpy read, or None for an empty one."""
    a = lambda name: cell.getAttribute(name)  # noqa: E731
    t = a("valuetype")
    if t in ("float", "percentage", "currency"):
        return ("Float", float(a("value")))
    if t == "date":
        return ("DateTimeIso", a("datevalue"))
    if t == "time":
        return ("DurationIso", a("timevalue"))
    if t == "boolean":
        return ("Bool", a("booleanvalue") == "true")
    if t == "string":
        s = a("stringvalue")
        shown = s if s else cell_text(cell)
        if a("formula") and shown in ERRORS:
            return ("Error", shown)
        return ("String", s if s is not None else cell_text(cell))
    text = cell_text(cell)
    return ("String", text) if text else None


def odfpy_read(path):
    doc = load(str(path))
    hidden = set()
    for styles in (doc.automaticstyles, doc.styles):
        for st in styles.getElementsByType(Style):
            if st.getAttribute("family") == "table" and any(
                    p.getAttribute("display") == "false" for p in st.getElementsByType(TableProperties)):
                hidden.add(st.getAttribute("name"))
    spreadsheet = doc.body.getElementsByType(Spreadsheet)[0]
    sheets, cells = [], {}
    for table in spreadsheet.getElementsByType(Table):
        if table.parentNode is not spreadsheet:
            continue
        name = table.getAttribute("name")
        sheets.append((name, "worksheet", "hidden" if table.getAttribute("stylename") in hidden else "visible"))
        got = cells[name] = {}
        r = 0
        for row in rows_of(table):
            c = 0
            for cell in row.childNodes:
                if qname(cell) not in (TableCell().qname, CoveredTableCell().qname):
                    continue
                rep = int(cell.getAttribute("numbercolumnsrepeated") or 1)
                v = odfpy_cell(cell)
                if v is not None:
                    for k in range(rep):
                        got[(r, c + k)] = v
                c += rep
            rows = int(row.getAttribute("numberrowsrepeated") or 1)
            if any(rr == r for rr, _ in got):
                for k in range(1, rows):
                    got.update({(r + k, cc): v for (rr, cc), v in list(got.items()) if rr == r})
            r += rows
    names = [n.getAttribute("name") for n in spreadsheet.getElementsByType(NamedRange)]
    names += [n.getAttribute("name") for n in spreadsheet.getElementsByType(NamedExpression)]
    return sheets, cells, names


def dump_cells(rng):
    r0, c0 = rng["first"]
    return {(r0 + i, c0 + j): cell for i, row in enumerate(rng["rows"]) for j, cell in enumerate(row)
            if cell[0] != "Empty"}


@pytest.mark.parametrize("path", ODS, ids=lambda p: p.name)
def test_matches_odfpy(path):
    dump = hooks.sheetreader_dump(str(path))
    assert dump["format"] == "ods"
    sheets, cells, names = odfpy_read(path)
    assert dump["sheets"] == sheets
    assert ("Hidden", "worksheet", "hidden") in sheets  # the converter kept the hidden state
    for name, _, _ in sheets:
        assert dump_cells(dump["ranges"][name]) == cells[name], name
    assert sorted(n for n, _ in dump["names"]) == sorted(names)
    assert ("Squares", "Second!$B$2:$B$6") in dump["names"]


def pandas_cell(v):
    if isinstance(v, float) and math.isnan(v):
        return None
    if isinstance(v, bool):
        return ("Bool", v)
    if isinstance(v, (int, float)):
        return ("Float", float(v))
    if isinstance(v, (pd.Timestamp, datetime.datetime)):
        return ("DateTimeIso", pd.Timestamp(v))
    if isinstance(v, (datetime.time, pd.Timedelta)):
        return ("Time", v)
    return ("String", v)


@pytest.mark.parametrize("path", ODS, ids=lambda p: p.name)
def test_matches_pandas_odf_engine(path):
    dump = hooks.sheetreader_dump(str(path))
    compared = 0
    for name, _, _ in dump["sheets"]:
        try:
            df = pd.read_excel(path, engine="odf", sheet_name=name, header=None)
        except ValueError:
            continue  # a duration of a day or more, which pandas cannot parse
        ours = dump_cells(dump["ranges"][name])
        want = {}
        for i in range(df.shape[0]):
            for j in range(df.shape[1]):
                v = pandas_cell(df.iat[i, j])
                if v is not None:
                    want[(i, j)] = v
        for pos, v in ours.items():
            if v[0] == "DateTimeIso":
                ours[pos] = ("DateTimeIso", pd.Timestamp(v[1]))
            elif v[0] == "Error":
                ours[pos] = ("String", v[1])  # pandas reads an error cell as the text it shows
        assert ours == want, name
        compared += 1
    assert compared >= 2
