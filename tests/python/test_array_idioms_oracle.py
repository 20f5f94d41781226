"""evaluate() against the array-idiom table (tests/oracles/array_idioms.json): formulas analysts
type every day over a small sales list, with the values LibreOffice gives for them entered as
array formulas (current Excel's array context), or Excel's documented value where LibreOffice
differs (the row says why). The table is made by tests/oracles/make_array_idioms.py."""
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
