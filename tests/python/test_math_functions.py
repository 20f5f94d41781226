"""The math family through evaluate(): what the oracle table cannot show (array answers,
argument order of failures, whole columns, the cell cap) and which names are registered."""
import pytest

import tavro

GRID = {"A1": "x", "A2": "y", "A3": "x", "B1": 1, "B2": 2, "B3": 3,
        "C1": "x", "C2": "#N/A", "C3": "z", "D1": ">1", "D2": "#DIV/0!"}

NA, DIV0, VALUE = "#N/A", "#DIV/0!", "#VALUE!"

CASES = [
    # An array of criteria gives an array of answers; arrays of one row or column stretch,
    # elements past a shorter array are #N/A, a failing element fails only its own cell.
    ('=COUNTIF(A1:A3,{"x","y"})', [[2.0, 1.0]]),
    ('=COUNTIF(A1:A3,{"x";"y";"q"})', [[2.0], [1.0], [0.0]]),
    ('=COUNTIFS(A1:A3,{"x";"y"},B1:B3,{">1",">2"})', [[1.0, 1.0], [1.0, 0.0]]),
    ('=COUNTIFS(A1:A3,{"x","y"},B1:B3,{">1",">2",">0"})', [[1.0, 0.0, NA]]),
    # An error criterion counts the cells holding that error: none here.
    ("=COUNTIF(B1:B3,D1:D2)", [[2.0], [0.0]]),
    ("=SUMIF(A1:A3,C1:C3,B1:B3)", [[4.0], [0.0], [0.0]]),
    ('=AVERAGEIFS(B1:B3,A1:A3,{"x","q"})', [[2.0, DIV0]]),
    ('=MAXIFS(B1:B3,A1:A3,{"x";"y"})', [[3.0], [2.0]]),
    ('=SUM(COUNTIF(A1:A3,{"x","y"}))', 3.0),
    # An error cell in a criteria range is skipped but for a criterion of that same error.
    ('=SUMIFS(B1:B3,A1:A3,"x",C1:C3,"<>z")', 1.0),
    ("=COUNTIF(A1:A3,D2)", 0.0),
    # "=x" is the whole text, ? one character.
    ('=COUNTIF(A1:A3,"=x")', 2.0),
    ('=COUNTIF(A1:A3,"x?")', 0.0),
    # SUMIF's sum range is read from its top-left cell over the criteria range's shape.
    ('=SUMIF(B1:B3,">1",B2)', 3.0),
    ('=SUMIF(A1:A3,"x",B3)', 3.0),
    # Whole columns.
    ('=COUNTIF(A:A,"")', 1048573.0),
    ('=SUMIF(A:A,"x",B:B)', 4.0),
    # Selectors beyond the 64-bit range saturate and are rejected, never wrapped.
    ("=SUBTOTAL(1E300,B1:B3)", VALUE),
    ("=AGGREGATE(-1E300,0,B1:B3)", VALUE),
    ("=AGGREGATE(9,1E300,B1:B3)", VALUE),
    # MODE.SNGL: the earliest of the most frequent values; 0 and -0 are different values.
    # Functions 1 to 13 total references only: an array is #VALUE!.
    ("=AGGREGATE(13,0,{3,1,1,3})", VALUE),
    ("=AGGREGATE(13,0,{0,1})", VALUE),
    # LARGE truncates k; an error in k wins over error cells, a reference failure over k.
    ("=AGGREGATE(14,0,B1:B3,1.9)", 3.0),
    ("=AGGREGATE(14,0,C1:C3,D2)", DIV0),
    ("=AGGREGATE(14,0,Sheet2!A1,D2)", "#REF!"),
    # AGGREGATE takes a computed array whole (its array form).
    ("=AGGREGATE(14,6,B1:B3/(B1:B3>1),2)", 2.0),
    # SUBTOTAL's arguments are intersected: an array literal gives one cell.
    ("=SUBTOTAL(9,{1,2,3})", 1.0),
    # Failures in argument order: a bad reference after good cells, an error cell before it.
    ("=SUM(B1:B3,Sheet2!A1)", "#REF!"),
    ("=SUM(C2,Sheet2!A1)", NA),
    # Areas over the cell cap are read through the cells held (B1:B3); empty areas add nothing.
    ("=COUNT(A1:D1048576)", 3.0),
    # An argument left out is a value for COUNTA and no number for COUNT, as Excel saves
    # COUNT(2,"A","",#REF!,) and COUNTA of the same; a blank cell is neither.
    ('=COUNT(2,"A","",#REF!,)', 1.0),
    ('=COUNTA(2,"A","",#REF!,)', 5.0),
    ("=COUNT(1,)", 1.0),
    ("=COUNT(,)", 0.0),
    ("=COUNTA(,)", 2.0),
    ("=COUNTA(Z1,)", 1.0),
    ("=COUNTA(Z1:Z3)", 0.0),
    ("=SUM()", 0.0),
    ("=PRODUCT(Z1:Z3)", 0.0),
    ("=MIN(Z1:Z3)", 0.0),
    ("=AVERAGE(Z1:Z3)", DIV0),
]


@pytest.mark.parametrize("formula,want", CASES, ids=[c[0] for c in CASES])
def test_math_behaviour(formula, want):
    assert tavro.evaluate(formula, GRID) == want


def test_sum_of_squares_of_nothing_is_negative_zero():
    got = tavro.evaluate("=SUMSQ(Z1:Z3)")
    assert got == 0 and str(got) == "-0.0"


def test_registration():
    listed = {name for name, _category in tavro.list_functions()}
    built = {"SUM", "PRODUCT", "AVERAGE", "COUNT", "COUNTA", "MIN", "MAX", "SUMSQ", "SUMIF",
             "SUMIFS", "COUNTIF", "COUNTIFS", "AVERAGEIF", "AVERAGEIFS", "MAXIFS", "MINIFS",
             "SUBTOTAL", "AGGREGATE", "SUMPRODUCT", "MMULT", "ABS", "ROUND", "RAND", "CEILING.PRECISE",
             "MEDIAN", "PERCENTILE", "PERCENTILE.INC", "STDEV", "STDEV.S"}
    assert built <= listed
    # Every statistical row is built, the legacy spellings included;
    # a name no family registers stays unknown.
    statistical = {name for name, category in tavro.list_functions() if category == "Statistical"}
    assert {"NORM.DIST", "LINEST", "T.TEST", "HYPGEOMDIST", "BINOM.DIST.RANGE", "COVAR"} <= statistical
    assert tavro.evaluate("=NOSUCH.FUNCTION(1)") == "#NAME?"
    # Argument counts come from the rows.
    assert tavro.evaluate("=COUNTIF(A1:A3)") == VALUE
    assert tavro.evaluate("=SUMIF(A1,1,A1,A1)") == VALUE


def test_many_criteria_answer_as_one_at_a_time():
    """Eight or more criteria in one array are answered through an index of the range; each
    answer must equal the same criterion given alone (which scans the range)."""
    grid = {"A1": 5, "A2": "5", "A3": "Apple", "A4": "apple", "A5": 0, "A6": -0.0, "A7": "#N/A",
            "A8": True, "A9": "", "A10": 5, "A11": "x*", "A12": 2.5,
            **{f"B{i}": i * 10 for i in range(1, 13)}}
    criteria = [5, "5", "=5", "apple", "APPLE", 0, "0", "", "=", "<>", "x*", "x~*", ">2",
                "#N/A", True, "TRUE", 2.5, "2.5", "zzz", 7]
    literal = ",".join(f'"{c}"' if isinstance(c, str) else str(c).upper() for c in criteria)
    for formula in ("COUNTIF(A1:A12,%s)", "SUMIF(A1:A12,%s,B1:B12)",
                    "SUMIFS(B1:B12,A1:A12,%s,B1:B12,\">20\")"):
        lifted = tavro.evaluate("=" + formula % ("{" + literal + "}"), grid)[0]
        one_by_one = [tavro.evaluate("=" + formula % c, grid) for c in literal.split(",")]
        assert lifted == one_by_one, formula
