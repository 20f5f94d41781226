"""The aggregation and criteria oracle table (tests/oracles/math_oracle.json) through `evaluate`.

Expected values come from LibreOffice and Gnumeric recalculating the same formulas over the same
fixture grid (tests/oracles/make_math_oracle.py); rows where the programs disagree, or where the
engine follows Excel's documented behaviour instead, carry the chosen value and the reason.
Rows that read formula cells (nested SUBTOTAL/AGGREGATE) need a workbook and are checked by the
C++ tests; evaluate()'s context holds values only.
"""
import json
import math
import pathlib

import pytest

import tavro

TABLE = json.loads((pathlib.Path(__file__).resolve().parents[1] / "oracles" / "math_oracle.json")
                   .read_text(encoding="utf-8"))
FIXTURE = TABLE["fixture"]
ROWS = [r for r in TABLE["rows"] if not r.get("formula_cells")]

# LibreOffice stores 15 significant digits.
REL_TOL = 5e-15


def matches(got, want):
    if want["kind"] == "number":
        return type(got) is float and math.isclose(got, want["value"], rel_tol=REL_TOL, abs_tol=0.0)
    if want["kind"] == "bool":
        return got is want["value"]
    if want["kind"] == "empty":
        return got is None
    return type(got) is str and got == want["value"]


def test_table_covers_every_function():
    per = {}
    for r in TABLE["rows"]:
        per[r["group"]] = per.get(r["group"], 0) + 1
    for name in ("SUM", "PRODUCT", "AVERAGE", "COUNT", "COUNTA", "MIN", "MAX", "SUMSQ", "COUNTIF",
                 "COUNTIFS", "SUMIF", "SUMIFS", "AVERAGEIF", "AVERAGEIFS", "MAXIFS", "MINIFS",
                 "SUBTOTAL", "AGGREGATE"):
        assert per.get(name, 0) >= 8, name
    assert all(r["expected"] is not None for r in TABLE["rows"])


@pytest.mark.parametrize("row", ROWS, ids=[f"{r['group']}:{r['formula']}" for r in ROWS])
def test_oracle_row(row):
    got = tavro.evaluate(row["formula"], FIXTURE)
    assert matches(got, row["expected"]), (
        f"{row['formula']}: got {got!r}, expected {row['expected']}"
        + (f" ({row['reason']})" if row.get("reason") else ""))
