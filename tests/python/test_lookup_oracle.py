"""The lookup oracle table (tests/oracles/lookup_oracle.json) replayed through `evaluate`.

Classic lookup and reference rows come from LibreOffice and Gnumeric recalculating the same
formulas over the same cells, or carry a decided value and its reason; XLOOKUP, XMATCH,
TEXTSPLIT, WRAPROWS and WRAPCOLS rows come from Excel's documented examples and from the
reference model beside the table (see make_lookup_oracle.py)."""
import json
import math
import pathlib

import pytest

import tavro

TABLE = pathlib.Path(__file__).resolve().parents[1] / "oracles" / "lookup_oracle.json"
TABLE_DATA = json.loads(TABLE.read_text(encoding="utf-8"))
GRID = TABLE_DATA["grid"]
ROWS = TABLE_DATA["rows"]


def matches(got, want):
    kind = want["kind"]
    if kind == "array":
        rows = want["rows"]
        return (isinstance(got, list) and len(got) == len(rows)
                and all(isinstance(g, list) and len(g) == len(w)
                        and all(matches(x, y) for x, y in zip(g, w)) for g, w in zip(got, rows)))
    if kind == "number":
        return type(got) is float and math.isclose(got, want["value"], rel_tol=1e-14, abs_tol=0.0)
    if kind == "bool":
        return got is want["value"]
    if kind == "empty":
        return got is None
    return type(got) is str and got == want["value"]


@pytest.mark.parametrize("row", ROWS, ids=[f"{r['source']}:{r['formula']}" for r in ROWS])
def test_lookup_oracle_row(row):
    got = tavro.evaluate(row["formula"], GRID if row.get("grid") else {})
    assert matches(got, row["expected"]), (
        f"{row['formula']}: got {got!r}, expected {row['expected']}"
        + (f" ({row['reason']})" if row.get("reason") else ""))
