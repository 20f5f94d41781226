"""Discrete distributions, hypothesis tests, correlation and least-squares fitting against
tests/oracles/regression_tests_oracle.json.

Expected values come from scipy.stats and numpy (numpy.linalg.lstsq with the regression
statistics formed from its residuals), computed by tests/oracles/make_regression_tests_oracle.py
over the fixture grid that `evaluate` receives as its context; the argument rules carry the
value LibreOffice gives and the engine's choice where it departs.
"""
import json
import math
import pathlib

import pytest

import tavro

TABLE = json.loads((pathlib.Path(__file__).resolve().parents[1] / "oracles" / "regression_tests_oracle.json")
                   .read_text(encoding="utf-8"))
FIXTURE = TABLE["fixture"]
REL_TOL = 1e-9
# A coefficient left out of a fit is exactly 0 on both sides; only an expected 0 takes an
# absolute tolerance (tail probabilities of 1E-29 are compared relatively like the rest).
ZERO_TOL = 1e-12


def matches(got, want):
    kind = want["kind"]
    if kind == "array":
        rows = want["rows"]
        return (isinstance(got, list) and len(got) == len(rows)
                and all(isinstance(g, list) and len(g) == len(w) and all(matches(x, y) for x, y in zip(g, w))
                        for g, w in zip(got, rows)))
    if kind == "number":
        return type(got) is float and math.isclose(got, want["value"], rel_tol=REL_TOL,
                                                   abs_tol=ZERO_TOL if want["value"] == 0 else 0.0)
    return type(got) is str and got == want["value"]


@pytest.mark.parametrize("row", TABLE["rows"], ids=[r["formula"] for r in TABLE["rows"]])
def test_oracle_row(row):
    got = tavro.evaluate(row["formula"], FIXTURE)
    assert matches(got, row["expected"]), f"{row['formula']}: got {got!r}, expected {row['expected']} ({row['source']})"


@pytest.mark.parametrize("rule", TABLE["argument_rules"], ids=[r["formula"] for r in TABLE["argument_rules"]])
def test_argument_rule(rule):
    got = tavro.evaluate(rule["formula"], FIXTURE)
    assert matches(got, rule["expected"]), f"{rule['formula']}: got {got!r} ({rule['reason']})"
