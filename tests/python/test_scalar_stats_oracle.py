"""The scalar-math and statistics oracle table (tests/oracles/scalar_stats_oracle.json) through
`evaluate`.

Expected values come from LibreOffice and Gnumeric recalculating the same formulas over the same
fixture grid (tests/oracles/make_scalar_stats_oracle.py); rows where the programs disagree carry
the chosen value and the reason.
"""
import json
import math
import pathlib

import pytest

import tavro

TABLE = json.loads((pathlib.Path(__file__).resolve().parents[1] / "oracles" / "scalar_stats_oracle.json")
                   .read_text(encoding="utf-8"))
FIXTURE = TABLE["fixture"]
ROWS = TABLE["rows"]

# LibreOffice stores 15 significant digits; moments add a few units of rounding of their own.
REL_TOL = 5e-14


def matches(got, want):
    if isinstance(got, list):  # an array answer: the cell shows its top-left value
        got = got[0][0]
    if want["kind"] == "number":
        return type(got) is float and math.isclose(got, want["value"], rel_tol=REL_TOL, abs_tol=1e-300)
    if want["kind"] == "bool":
        return got is want["value"]
    return type(got) is str and got == want["value"]


def test_table_covers_every_function():
    per = {}
    for r in ROWS:
        per[r["group"]] = per.get(r["group"], 0) + 1
    assert len(per) >= 90
    assert all(n >= 8 for n in per.values()), {g: n for g, n in per.items() if n < 8}
    assert all(r["expected"] is not None for r in ROWS)


@pytest.mark.parametrize("row", ROWS, ids=[f"{r['group']}:{r['formula']}" for r in ROWS])
def test_oracle_row(row):
    got = tavro.evaluate(row["formula"], FIXTURE)
    assert matches(got, row["expected"]), (
        f"{row['formula']}: got {got!r}, expected {row['expected']}"
        + (f" ({row['reason']})" if row.get("reason") else ""))
