"""Scalar math and statistics through evaluate(): what the oracle table cannot show (random
draws, array answers and arrays of parameters, whole arrays as data)."""
import statistics

import pytest

import tavro

GRID = {"A1": 1, "A2": 2, "A3": 3, "A4": 4, "A5": 5, "B1": True, "C1": "abc", "D1": 0.0, "D2": -0.0, "D3": 7.0}


def test_rand_is_uniform_on_the_unit_interval():
    draws = [tavro.evaluate("=RAND()") for _ in range(4000)]
    assert all(type(u) is float and 0 <= u < 1 for u in draws)
    assert len(set(draws)) == len(draws)
    assert abs(statistics.mean(draws) - 0.5) < 0.03
    # Each tenth of the interval holds its share (4000 draws: 400 expected, sd 19).
    tenths = [sum(1 for u in draws if k / 10 <= u < (k + 1) / 10) for k in range(10)]
    assert all(300 < n < 500 for n in tenths), tenths


def test_randbetween_draws_whole_numbers_between_rounded_bounds():
    faces = [tavro.evaluate("=RANDBETWEEN(0.5,6.5)") for _ in range(3000)]
    assert set(faces) == {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}  # from ceiling(0.5) to floor(6.5)
    assert all(350 < faces.count(f) < 650 for f in set(faces))
    assert tavro.evaluate("=RANDBETWEEN(-2.5,-1.5)") == -2.0
    assert tavro.evaluate("=RANDBETWEEN(5,5)") == 5.0
    wide = [tavro.evaluate("=RANDBETWEEN(-1E15,1E15)") for _ in range(200)]
    assert all(v == int(v) and -1e15 <= v <= 1e15 for v in wide)


@pytest.mark.parametrize("formula,want", [
    ("=RANDBETWEEN(6,5)", "#NUM!"),
    ("=RANDBETWEEN(1.2,1.8)", "#NUM!"),      # no whole number from 2 to 1
    ("=RANDBETWEEN(TRUE,10)", "#VALUE!"),
    ("=RANDBETWEEN(1,B1)", "#VALUE!"),       # TRUE from a cell is refused too
    ("=RANDBETWEEN(C1,10)", "#VALUE!"),
    ("=RANDBETWEEN(-1E308,1E308)", "#NUM!"),
    # Parameters given as arrays answer element by element; a bad element fails its own cell.
    ("=LARGE(A1:A5,{1,2})", [[5.0, 4.0]]),
    ("=SMALL(A1:A5,{1;9})", [[1.0], ["#NUM!"]]),
    ("=PERCENTILE(A1:A5,{0,0.5,1})", [[1.0, 3.0, 5.0]]),
    ("=QUARTILE.EXC(A1:A5,{1,0})", [[1.5, "#NUM!"]]),
    # Data arguments are taken whole, also when computed.
    ("=LARGE(A1:A5*10,2)", 40.0),
    ("=RANK(4,{5,4,3})", 2.0),
    ("=TRIMMEAN(A1:A5^2,0.4)", 29 / 3),
    ("=PERCENTRANK.INC({1,2,3,4},3)", 0.666),
    ("=MEDIAN(A1:A5-1)", 2.0),
    ("=MEDIAN(A5,9,A1:A4)", 3.5),
    ("=MEDIAN({6,1,5,2,4,3,4})", 4.0),
    # 0 and -0 are one value.
    ("=MODE.SNGL(D1:D3)", 0.0),
    ("=RANK.AVG(0,D1:D3)", 2.5),
    ("=RANK.EQ(D2,D1:D3,1)", 1.0),
    # Array answers keep their shape: one column.
    ("=MODE.MULT(1,2,2,1,3)", [[1.0], [2.0]]),
    ("=FREQUENCY(A1:A5,{4,2})", [[2.0], [2.0], [1.0]]),
    ("=FREQUENCY(A1:A5,C1)", [[5.0]]),
    # A blank reached through a reference is an empty 1 x 1 area; typed values are converted.
    ("=VAR.S(A1,Z1,A3)", 2.0),
    ("=AVERAGEA(Z1)", "#DIV/0!"),
    ("=STDEV.P(1,TRUE,\"1\")", 0.0),
    ("=COUNTBLANK(Z1:Z3,C1)", 3.0),
])
def test_behaviour(formula, want):
    got = tavro.evaluate(formula, GRID)
    if isinstance(want, float):
        assert got == pytest.approx(want, rel=1e-15)
    else:
        assert got == want


@pytest.mark.parametrize("formula,want", [
    ("=COMBIN(30,15)", 155117520.0),       # a product of quotients, made exact below 2^53
    ("=COMBIN(52,5)", 2598960.0),
    ("=MULTINOMIAL(10,10,10)", 5550996791340.0),
    ("=PERMUT(20,10)", 670442572800.0),
    ("=ROUND(1.005,2)", 1.01),
    ("=ROUNDUP(0.1+0.2,1)", 0.3),
    ("=MROUND(0.3,0.1)", 0.3),
    ("=INT(LOG(1000))", 3.0),
    ("=LOG(1E-300)", -300.0),
    ("=ATANH(1E-17)", 1e-17),
])
def test_exact_answers(formula, want):
    assert tavro.evaluate(formula) == want
