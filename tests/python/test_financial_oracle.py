"""The financial functions against their oracle table.

tests/oracles/financial_oracle.json holds formulas with the values LibreOffice computed (coupon
dates, bonds, depreciation, fractional dollars, odd-period bonds over month ends, 28/29 February,
bases 0-4 and frequencies 1, 2, 4), the values of numpy-financial (annuities, rates, IRR, MIRR,
NPV), and the values decided where LibreOffice departs from the chosen behaviour
(make_financial_oracle.py beside the table says which and why).
"""
import json
import math
import pathlib
import re

import pytest

import tavro

TABLE = pathlib.Path(__file__).resolve().parents[1] / "oracles" / "financial_oracle.json"
ROWS = json.loads(TABLE.read_text(encoding="utf-8"))["rows"]
# Rates found by a solver agree to the solver's tolerance; closed forms to rounding.
SOLVED = re.compile(r"^=(YIELD|ODDFYIELD|RATE|IRR|XIRR)\(")


def matches(formula, got, want, tol=None):
    if want["kind"] == "number":
        tol = tol or (1e-7 if SOLVED.match(formula) else 1e-9)
        return type(got) is float and math.isclose(got, want["value"], rel_tol=tol, abs_tol=1e-9)
    return got == want["value"]


@pytest.mark.parametrize("row", ROWS, ids=[r["formula"] for r in ROWS])
def test_oracle_row(row):
    got = tavro.evaluate(row["formula"])
    assert matches(row["formula"], got, row["expected"], row.get("tol")), (
        f"{row['formula']}: got {got!r}, expected {row['expected']} ({row['source']}"
        + (f": {row['reason']}" if row.get("reason") else "") + ")")
