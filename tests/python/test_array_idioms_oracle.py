"""evaluate(), and recalculation of the same formulas in a cell, against the array-idiom table
(tests/oracles/array_idioms.json): formulas analysts type every day over a small sales list, with
the values LibreOffice gives for them entered as array formulas (current Excel's array context),
or Excel's documented value where LibreOffice differs (the row says why). The table is made by
tests/oracles/make_array_idioms.py."""
import io
import json
import math
from pathlib import Path

import pytest

import tavro

TABLE = json.loads((Path(__file__).resolve().parents[1] / "oracles" / "array_idioms.json").read_text("utf-8"))


def as_python(v):
    kind = v["kind"]
    if kind == "array":
        return [[as_python(c) for c in row] for row in v["rows"]]
    if kind == "empty":
        return None
    return v["value"]


def same(got, want):
    if isinstance(want, list):
        return (isinstance(got, list) and len(got) == len(want)
                and all(len(g) == len(w) and all(same(a, b) for a, b in zip(g, w)) for g, w in zip(got, want)))
    if isinstance(want, float) and not isinstance(got, bool) and isinstance(got, (int, float)):
        return math.isclose(got, want, rel_tol=1e-12, abs_tol=1e-12)
    return got == want


@pytest.mark.parametrize("row", TABLE["rows"], ids=[r["formula"] for r in TABLE["rows"]])
def test_array_idiom(row):
    got = tavro.evaluate(row["formula"], TABLE["fixture"])
    assert same(got, as_python(row["expected"])), (got, row)


def _fixture_rows():
    rows = [[None] * 26 for _ in range(10)]
    for a1, v in TABLE["fixture"].items():
        col, row = ord(a1[0]) - ord("A"), int(a1[1:]) - 1
        rows[row][col] = v
    return rows


SCALAR_ROWS = [r for r in TABLE["rows"] if r["expected"]["kind"] != "array"]


@pytest.mark.parametrize("form", ["plain", "array", "dynamic_array"])
@pytest.mark.parametrize("row", SCALAR_ROWS, ids=[r["formula"] for r in SCALAR_ROWS])
def test_array_idiom_recalculated_in_a_cell(row, form):
    """The same formula given to the writer with recalculate=True, as a plain formula, a legacy
    array formula and a dynamic-array formula over its cell: the value cached in the file, read
    back by openpyxl, is the one evaluate gives (the cell lies below the fixture, so whole-row
    references to it do not reach the formula's own cell)."""
    openpyxl = pytest.importorskip("openpyxl")
    formula = row["formula"] if form == "plain" else {"text": row["formula"], "kind": form, "ref": "Z20"}
    data = tavro.write_excel_turbo_bytes(
        [{"name": "Sheet1", "rows": _fixture_rows(), "formulas": {(19, 25): formula}}], recalculate=True)
    got = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Sheet1"]["Z20"].value
    assert same(got, as_python(row["expected"])), (got, row)
