"""A lookup's mode given as a reference to an empty cell reads as the empty cell's value, 0 or
FALSE, as Excel reads it: VLOOKUP(x,t,2,Z1) and MATCH(x,r,Z1) search exactly, ADDRESS and
INDIRECT take R1C1 style. That is not the argument left out (VLOOKUP(x,t,2) is approximate).
Through evaluate and recalculation; LibreOffice headless agrees on every case."""
import io

import openpyxl
import pytest

import libreoffice
import tavro

# D1:E4 and G1:J2 hold the keys 1, 2, 3, 5 (sorted) with a, b, c, e; Z1 is empty. 4 is no key:
# an exact search gives #N/A, an approximate one the 3's row.
DATA = {"D1": 1, "D2": 2, "D3": 3, "D4": 5, "E1": "a", "E2": "b", "E3": "c", "E4": "e",
        "G1": 1, "H1": 2, "I1": 3, "J1": 5, "G2": "a", "H2": "b", "I2": "c", "J2": "e"}
CASES = [
    ("=VLOOKUP(4,D1:E4,2,Z1)", "#N/A"),
    ("=VLOOKUP(4,D1:E4,2,)", "#N/A"),
    ("=VLOOKUP(4,D1:E4,2)", "c"),
    ("=VLOOKUP(3,D1:E4,2,Z1)", "c"),
    ("=HLOOKUP(4,G1:J2,2,Z1)", "#N/A"),
    ("=HLOOKUP(4,G1:J2,2)", "c"),
    ("=MATCH(4,D1:D4,Z1)", "#N/A"),
    ("=MATCH(4,D1:D4,)", "#N/A"),
    ("=MATCH(4,D1:D4)", 3),
    ("=MATCH(5,D1:D4,Z1)", 4),
    ("=ADDRESS(1,1,1,Z1)", "R1C1"),
    ("=ADDRESS(1,1,1,)", "$A$1"),
    ("=INDIRECT(\"R1C4\",Z1)", 1),
]
# LibreOffice's error codes for the errors above.
LO_ERRORS = {"#ERR32767": "#N/A"}


def shown(v):
    while isinstance(v, list) and len(v) == 1:
        v = v[0]
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        return float(v)
    return v


def want(v):
    return float(v) if isinstance(v, int) else v


def test_evaluate_reads_a_blank_mode_as_zero():
    assert [(f, shown(tavro.evaluate(f, DATA))) for f, w in CASES if shown(tavro.evaluate(f, DATA)) != want(w)] == []


def book():
    wb = openpyxl.Workbook()
    ws = wb.active
    for a1, v in DATA.items():
        ws[a1] = v
    for i, (f, _) in enumerate(CASES):
        ws.cell(i + 1, 1, f)
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def test_recalculation_reads_a_blank_mode_as_zero():
    rows = [[None] * 10 for _ in range(4)]
    for a1, v in DATA.items():
        rows[int(a1[1:]) - 1][ord(a1[0]) - ord("A")] = v
    sheet = {"name": "S", "rows": rows, "formulas": {(i, 0): f for i, (f, _) in enumerate(CASES)}}
    ws = openpyxl.load_workbook(io.BytesIO(tavro.write_excel_turbo_bytes([sheet], recalculate=True)),
                                data_only=True)["S"]
    assert [(f, ws.cell(i + 1, 1).value) for i, (f, w) in enumerate(CASES)
            if shown(ws.cell(i + 1, 1).value) != want(w)] == []


@pytest.mark.skipif(not libreoffice.has_uno(), reason="LibreOffice or its Python bridge is not installed")
def test_libreoffice_agrees(tmp_path):
    path = tmp_path / "modes.xlsx"
    path.write_bytes(book())
    theirs = libreoffice.recalc([f"A{i + 1}" for i in range(len(CASES))], path)[str(path)]
    got = [LO_ERRORS.get(theirs[f"A{i + 1}"], theirs[f"A{i + 1}"]) for i in range(len(CASES))]
    assert [(f, g) for (f, w), g in zip(CASES, got) if shown(g) != want(w)] == []
