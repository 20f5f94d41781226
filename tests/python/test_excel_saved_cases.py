"""Single formulas taken from Excel-saved workbooks where our result once differed from the value
Excel stored: each case is the formula as the workbook holds it, with the cells it reads, and
Excel's stored result."""
import pytest

import tavro._tavro as m

CASES = [
    # A four-digit year first, then a month name, then the day.
    ('=DATEVALUE("2020-FEB-01")', None, 43862.0),
    ('=DATEVALUE("2020-FEBRUARY-01")', None, 43862.0),
    ('=DATEVALUE("1-Feb-2020")', None, 43862.0),  # day first still reads as before
    ('=DATEVALUE("2020-FEB-123")', None, "#VALUE!"),
    ('=DATEVALUE("202-FEB-01")', None, "#VALUE!"),
    # OR and AND skip text that a single-cell reference reads, as they skip it in a range.
    ("=OR(B7:B9,C8,D7,B18,B17,E8,E15,F12)",
     {"B7": 0, "B8": 1, "B9": 2, "C8": 1e-5, "B18": "TRUE", "B17": False, "E8": "nospaces", "E15": "1",
      "F12": "sp ace s"}, True),
    ("=OR(A1,B1)", {"A1": "TRUE", "B1": False}, False),
    ("=AND(A1,B1)", {"A1": "x", "B1": True}, True),
    ("=OR(A1)", {"A1": "x"}, "#VALUE!"),  # nothing logical left
    ('=OR("TRUE",FALSE)', None, True),  # a text written as a value is still read
    # A union with an item that is not a reference: that item's error, else #VALUE!.
    ('=(#NAME?,"abc")', None, "#NAME?"),
    ("=SUM((A1,#N/A))", {"A1": 1}, "#N/A"),
    ('=(A1,"x")', {"A1": 1}, "#VALUE!"),
    ("=SUM((A1,B1))", {"A1": 1, "B1": 2}, 3.0),
    # An argument that is an error value, not a reference, wins over errors in referenced cells.
    ("=SUM(A1,-B1)", {"A1": "#REF!", "B1": "#VALUE!"}, "#VALUE!"),
    ("=SUM(A1,B1)", {"A1": "#REF!", "B1": "#VALUE!"}, "#REF!"),  # both referenced: the first
    ("=MAX(A1,-B1)", {"A1": "#REF!", "B1": "#VALUE!"}, "#VALUE!"),
    ("=AVERAGE(A1:A2,#N/A)", {"A1": "#DIV/0!"}, "#N/A"),
    # A blank row number picks INDEX's whole column; given from Python it spills (a plain formula
    # saved in a file intersects it instead: test_legacy_formulas.py).
    ("=INDEX(B14:C15,D7,2)", {"B14": -2, "C14": -2.99999, "B15": -1, "C15": -1.00001}, [[-2.99999], [-1.00001]]),
    # A stored text longer than a formula may make is read whole (a file written by another
    # program can hold one); Excel's LEN counts all of it.
    ("=LEN(A1)", {"A1": "x" * 32770}, 32770.0),
    # XLOOKUP's binary search (search mode 2) answers with its last probe on the wanted side, of
    # any kind: the text "xyz" ranks above the numbers, so it is the next larger value.
    ("=XLOOKUP(E2,C2:C7,B2:B7,0,1,2)",
     {"E2": 46523, "C2": 9700, "C3": "xyz", "C4": "xyz", "C5": 160726, "C6": 204100, "C7": 510300,
      "B2": 0.1, "B3": 0.22, "B4": 0.24, "B5": 0.32, "B6": 0.35, "B7": 0.37}, 0.22),
]


@pytest.mark.parametrize("formula,context,want", CASES)
def test_evaluate_as_excel_saved(formula, context, want):
    got = m.evaluate(formula, context) if context is not None else m.evaluate(formula)
    assert got == want and type(got) is type(want)
