"""Every formula of the oracle table (tests/fixtures/formulas/oracle.json) through `evaluate`.

The expected values come from LibreOffice recalculating the same formulas over the same cells
(see make_oracle.py beside the table); rows where the engine deliberately answers otherwise
carry the engine's value and the reason, and the LET/LAMBDA rows carry values computed by hand.
A row that calls a function the registry does not have yet is skipped.
"""
import json
import math
import pathlib

import pytest

import tavro

TABLE = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "formulas" / "oracle.json"
ROWS = json.loads(TABLE.read_text(encoding="utf-8"))

# LibreOffice stores results with 15 significant digits, so a number read from it can be off by
# half a unit in the 15th digit.
REL_TOL = 5e-15

def _evaluate_works():
    try:
        tavro.evaluate("=1")
    except NotImplementedError:
        return False
    return True


needs_evaluate = pytest.mark.skipif(not _evaluate_works(), reason="evaluate is not available yet")


@pytest.fixture(scope="module")
def registered():
    """Upper-case names of the registered functions. A few registered names are not listed
    (ISOMITTED among them); an unknown function gives #NAME? before its arguments are counted,
    so calling one with no arguments tells whether it is registered."""
    listed = {name for name, _category in tavro.list_functions()}

    def has(name):
        return name in listed or tavro.evaluate(f"={name}()") != "#NAME?"

    return has


def matches(got, want):
    kind = want["kind"]
    if kind == "array":
        rows = want["rows"]
        return (isinstance(got, list) and len(got) == len(rows)
                and all(isinstance(g, list) and len(g) == len(w)
                        and all(matches(x, y) for x, y in zip(g, w))
                        for g, w in zip(got, rows)))
    if kind == "number":
        return (type(got) is float
                and math.isclose(got, want["value"], rel_tol=REL_TOL, abs_tol=0.0))
    if kind == "bool":
        return got is want["value"]
    if kind == "empty":
        return got is None
    # Text and errors both arrive as str; a row never expects text that spells an error.
    return type(got) is str and got == want["value"]


def row_id(row):
    return f"{row['group']}:{row['formula']}"


@needs_evaluate
@pytest.mark.parametrize("row", ROWS, ids=[row_id(r) for r in ROWS])
def test_oracle_row(row, registered):
    missing = [n for n in row.get("needs", []) if not registered(n)]
    if missing:
        pytest.skip(f"not registered: {', '.join(missing)}")
    got = tavro.evaluate(row["formula"], row["context"])
    assert matches(got, row["expected"]), (
        f"{row['formula']} with {row['context']}: got {got!r}, expected {row['expected']}"
        + (f" ({row['reason']})" if row.get("reason") else ""))


def test_table_rows_are_well_formed():
    """A deliberate difference keeps LibreOffice's answer and says why; no text expectation
    spells an error, which `evaluate` could not tell apart."""
    errors = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#SPILL!",
              "#CALC!", "#CYCLE!", "#ERROR!", "#GETTING_DATA"}

    def texts(v):
        if v["kind"] == "array":
            return [t for r in v["rows"] for c in r for t in texts(c)]
        return [v["value"]] if v["kind"] == "text" else []

    for row in ROWS:
        if "libreoffice" in row or row["source"] == "hand":
            assert row.get("reason"), row["formula"]
        assert not errors & set(texts(row["expected"])), row["formula"]
