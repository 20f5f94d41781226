"""The text functions against their oracle table, and properties checked against Python.

tests/oracles/text_oracle.json holds one fixture grid (given to `evaluate` as its context) and
formulas over it with the values LibreOffice and Gnumeric computed, or the value decided where
they differ from Excel's documented behaviour (make_text_oracle.py beside the table says which
and why).
"""
import json
import pathlib
import random

import pytest

import tavro
from test_logic_info_db_oracle import matches

TABLE = pathlib.Path(__file__).resolve().parents[1] / "oracles" / "text_oracle.json"
DATA = json.loads(TABLE.read_text(encoding="utf-8"))
CONTEXT = DATA["context"]
ROWS = DATA["rows"]


@pytest.mark.parametrize("row", ROWS, ids=[r["formula"] for r in ROWS])
def test_oracle_row(row):
    got = tavro.evaluate(row["formula"], CONTEXT)
    assert matches(got, row["expected"]), (
        f"{row['formula']}: got {got!r}, expected {row['expected']} ({row['source']}"
        + (f": {row['reason']}" if row.get("reason") else "") + ")")


def _lit(s):
    return '"' + s.replace('"', '""') + '"'


def test_case_functions_follow_python_full_mappings():
    # Python's str.upper/str.lower apply the same full Unicode mappings (and final sigma).
    rng = random.Random(7)
    alphabet = list("abcXYZ ßİﬁ'-2") + ["Σ", "Α", "ς", "ǅ", "é", "Ω", "\u0345"]
    for _ in range(300):
        s = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 12)))
        assert tavro.evaluate(f"=UPPER({_lit(s)})") == s.upper(), s
        assert tavro.evaluate(f"=LOWER({_lit(s)})") == s.lower(), s


def test_positions_and_counts_are_utf16_code_units():
    # As LEN counts them: a character past U+FFFF is two units; half of one is U+FFFD.
    emoji = "\U0001F600"
    assert tavro.evaluate(f'=FIND("b",{_lit(emoji + "b")})') == 3.0
    assert tavro.evaluate(f'=SEARCH("?b",{_lit(emoji + "b")})') == 2.0
    assert tavro.evaluate(f"=LEN({_lit(emoji)})") == 2.0
    assert tavro.evaluate(f"=LEFT({_lit(emoji + 'x')},2)") == emoji
    assert tavro.evaluate(f"=LEFT({_lit(emoji + 'x')},1)") == "\ufffd"
    assert tavro.evaluate(f"=RIGHT({_lit('x' + emoji)},2)") == emoji
    assert tavro.evaluate(f"=MID({_lit('a' + emoji + 'b')},2,2)") == emoji
    assert tavro.evaluate(f"=MID({_lit('a' + emoji + 'b')},4,1)") == "b"
    assert tavro.evaluate(f"=REPLACE({_lit('a' + emoji + 'b')},2,2,\"-\")") == "a-b"
    assert tavro.evaluate(f"=LEN(REPT({_lit(emoji)},32767))") == 65534.0


def test_text_results_are_capped_at_32767_characters():
    assert tavro.evaluate('=CONCAT(REPT("a",32767),"")') == "a" * 32767
    assert tavro.evaluate('=SUBSTITUTE(REPT("a",16383),"a","bb")') == "b" * 32766
    for f in ['=CONCAT(REPT("a",32767),"b")', '=SUBSTITUTE(REPT("a",20000),"a","bb")',
              '=TEXTJOIN(",",TRUE,REPT("a",20000),REPT("b",20000))', '=CONCATENATE(REPT("a",32767),"x")',
              '=REPLACE(REPT("a",32767),1,0,"x")', '=TEXT(1,REPT("0",32768))',
              '=TEXTBEFORE(REPT("a",32767)&REPT("b",5)&"-","-")']:
        assert tavro.evaluate(f) == "#VALUE!", f


def test_search_on_long_texts_stays_bounded():
    # A pattern that almost matches everywhere: a quadratic search per start would take minutes.
    assert tavro.evaluate('=SEARCH("a*a*a*b",REPT("a",30000))') == "#VALUE!"
    assert tavro.evaluate('=SEARCH("*b",REPT("a",30000)&"b")') == 1.0
    assert tavro.evaluate('=SEARCH("a?b",REPT("a",30000)&"ab")') == 30000.0
