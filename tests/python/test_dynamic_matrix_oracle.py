"""The matrix and dynamic-array functions against their oracle table, numpy.linalg and a
reference model.

tests/oracles/dynamic_matrix.json holds a fixture grid (the context of `evaluate`) and formulas
with their expected values: the matrix functions as LibreOffice and Gnumeric computed them (or
as decided where they differ), the dynamic-array functions from their documented examples and
from the reference model tests/oracles/dynamic_model.py. The model is also run here against the
engine on random grids, and the linear algebra against numpy on random matrices.
"""
import importlib.util
import json
import math
import pathlib
import random
import sys

import numpy as np
import pytest

import tavro

ORACLES = pathlib.Path(__file__).resolve().parents[1] / "oracles"
# Loaded from its file, so that sys.path stays as other tests expect it.
_SPEC = importlib.util.spec_from_file_location("dynamic_model", ORACLES / "dynamic_model.py")
dm = sys.modules.setdefault("dynamic_model", importlib.util.module_from_spec(_SPEC))
_SPEC.loader.exec_module(dm)

DATA = json.loads((ORACLES / "dynamic_matrix.json").read_text(encoding="utf-8"))
CONTEXT = DATA["context"]
ROWS = DATA["rows"]
REL_TOL = 5e-15  # the programs store 15 significant digits


def matches(got, want):
    kind = want["kind"]
    if kind == "array":
        rows = want["rows"]
        return (isinstance(got, list) and len(got) == len(rows)
                and all(isinstance(g, list) and len(g) == len(w)
                        and all(matches(x, y) for x, y in zip(g, w)) for g, w in zip(got, rows)))
    if kind == "number":
        return type(got) is float and math.isclose(got, want["value"], rel_tol=REL_TOL, abs_tol=1e-300)
    if kind == "bool":
        return got is want["value"]
    if kind == "empty":
        return got is None
    return type(got) is str and got == want["value"]


@pytest.mark.parametrize("row", ROWS, ids=[r["formula"] for r in ROWS])
def test_oracle_row(row):
    got = tavro.evaluate(row["formula"], CONTEXT)
    assert matches(got, row["expected"]), (
        f"{row['formula']}: got {got!r}, expected {row['expected']} ({row['source']}"
        + (f": {row['reason']}" if row.get("reason") else "") + ")")


def _engine_form(v):
    """A model result as evaluate returns it: errors as their text, grids as lists of rows."""
    if isinstance(v, list):
        return [[_engine_form(x) for x in r] for r in v]
    return v.text if isinstance(v, dm.Err) else v


def _random_value(rng):
    return rng.choice([
        lambda: float(rng.randint(-3, 3)),
        lambda: rng.choice([0.5, -1.25, 1e10]),
        lambda: rng.choice(["a", "A", "b", "", "B a", "1"]),
        lambda: rng.choice([True, False]),
        lambda: rng.choice([dm.NA, dm.Err("#DIV/0!")]),
    ])()


def _random_grid(rng, rows=None, cols=None):
    rows = rows or rng.randint(1, 6)
    cols = cols or rng.randint(1, 4)
    return [[_random_value(rng) for _ in range(cols)] for _ in range(rows)]


def test_dynamic_functions_against_the_model():
    rng = random.Random(20261212)
    for _ in range(300):
        a = _random_grid(rng)
        rows, cols = len(a), len(a[0])
        lit = dm.literal(a)
        n, k = rng.randint(-rows - 1, rows + 1), rng.randint(-cols - 1, cols + 1)
        by_col = rng.choice([True, False])
        include = [[rng.choice([0.0, 1.0, True, False])] for _ in range(rows)]
        index, order, ignore = rng.randint(1, cols), rng.choice([1, -1]), rng.randint(0, 3)
        cases = [
            (f"=SORT({lit},{index},{order})", dm.sort(a, index, order)),
            (f"=SORT({lit},1,1,TRUE)", dm.sort(a, 1, 1, True)),
            (f"=UNIQUE({lit},{str(by_col).upper()})", dm.unique(a, by_col)),
            (f"=UNIQUE({lit},,TRUE)", dm.unique(a, False, True)),
            (f"=SORTBY({lit},{dm.literal(include)},-1)", dm.sortby(a, include, -1)),
            (f"=FILTER({lit},{dm.literal(include)})", dm.filter_(a, include)),
            (f"=TAKE({lit},{n},{k})", dm.take(a, n, k)),
            (f"=DROP({lit},{n},{k})", dm.drop(a, n, k)),
            (f"=TOCOL({lit},{ignore},{str(by_col).upper()})", dm.tocol(a, ignore, by_col)),
            (f"=EXPAND({lit},{rows + 1},{cols},0)", dm.expand(a, rows + 1, cols, 0.0)),
            (f"=HSTACK({lit},{dm.literal(include)})", dm.hstack(a, include)),
            (f"=VSTACK({lit},{dm.literal(include)})", dm.vstack(a, include)),
            (f"=CHOOSECOLS({lit},{k})", dm.choosecols(a, k)),
            (f"=CHOOSEROWS({lit},{n},1)", dm.chooserows(a, n, 1)),
        ]
        for formula, want in cases:
            assert tavro.evaluate(formula) == _engine_form(want), formula


def test_sort_and_unique_over_large_inputs_match_the_model():
    rng = random.Random(7)
    col = [[_random_value(rng)] for _ in range(400)]
    ctx = {f"A{i + 1}": (v[0].text if isinstance(v[0], dm.Err) else v[0]) for i, v in enumerate(col)}
    # The context dict reads a text spelling an error as that error.
    assert tavro.evaluate("=SORT(A1:A400)", ctx) == _engine_form(dm.sort(col))
    assert tavro.evaluate("=SORT(A1:A400,1,-1)", ctx) == _engine_form(dm.sort(col, 1, -1))
    assert tavro.evaluate("=UNIQUE(A1:A400)", ctx) == _engine_form(dm.unique(col))


def _matrix_context(m, col="A"):
    cols = [chr(ord(col) + j) for j in range(m.shape[1])]
    return {f"{c}{i + 1}": float(m[i, j]) for i in range(m.shape[0]) for j, c in enumerate(cols)}, \
        f"{col}1:{cols[-1]}{m.shape[0]}"


@pytest.mark.parametrize("n", [1, 2, 3, 5, 8])
def test_linear_algebra_against_numpy(n):
    rng = np.random.default_rng(n)
    for _ in range(10):
        m = rng.uniform(-10, 10, size=(n, n)).round(3)
        ctx, ref = _matrix_context(m)
        det = tavro.evaluate(f"=MDETERM({ref})", ctx)
        assert det == pytest.approx(np.linalg.det(m), rel=1e-9, abs=1e-9)
        inv = np.array(tavro.evaluate(f"=MINVERSE({ref})", ctx))
        np.testing.assert_allclose(inv, np.linalg.inv(m), rtol=1e-8, atol=1e-10)
        b = rng.uniform(-10, 10, size=(n, 3)).round(3)
        bctx, bref = _matrix_context(b, col="M")
        prod = np.array(tavro.evaluate(f"=MMULT({ref},{bref})", {**ctx, **bctx}))
        np.testing.assert_allclose(prod, m @ b, rtol=1e-12, atol=1e-12)
        assert tavro.evaluate(f"=SUMPRODUCT({ref},{ref})", ctx) == pytest.approx(float((m * m).sum()), rel=1e-12)
        assert tavro.evaluate(f"=TRANSPOSE({ref})", ctx) == m.T.tolist()
