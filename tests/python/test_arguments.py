"""The one argument parser behind every entry point: its TypeError and OverflowError texts, for the
real functions and, through the test hooks, for every kind of parameter it knows."""
import pathlib

import pytest

import _tavro_testhooks as hooks
from tavro import _tavro as m

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
TYPES = str(FIXTURES / "multiformat" / "types.xlsx")


def test_parsed_values():
    assert hooks.parse_probe("a", anything=1) == {"text": "a", "maybe": None, "count": None, "anything": 1}
    assert hooks.parse_probe("a", "b", count=-(2**63), anything=None) == {
        "text": "a", "maybe": "b", "count": -(2**63), "anything": None}
    assert hooks.parse_probe(maybe=None, text="é", count=True, anything=[]) == {
        "text": "é", "maybe": None, "count": 1, "anything": []}


class Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize("call, error, text", [
    (lambda: hooks.parse_probe(anything=1), TypeError, "probe() missing required argument 'text' (pos 1)"),
    (lambda: hooks.parse_probe("a"), TypeError, "probe() missing required keyword-only argument 'anything'"),
    (lambda: hooks.parse_probe("a", None, 3, anything=1), TypeError,
     "probe() takes at most 2 positional arguments (3 given)"),
    (lambda: hooks.parse_probe("a", anything=1, cout=3), TypeError,
     "probe() got an unexpected keyword argument 'cout'"),
    (lambda: hooks.parse_probe("a", text="b", anything=1), TypeError,
     "argument for probe() given by name ('text') and position (1)"),
    (lambda: hooks.parse_probe(b"a", anything=1), TypeError, "probe() argument 'text' must be str, not bytes"),
    (lambda: hooks.parse_probe("a", 3, anything=1), TypeError,
     "probe() argument 'maybe' must be str or None, not int"),
    (lambda: hooks.parse_probe("a", count=1.0, anything=1), TypeError,
     "probe() argument 'count' must be int, not float"),
    (lambda: hooks.parse_probe("a", count=2**63, anything=1), OverflowError,
     "probe() argument 'count' does not fit in a 64-bit signed integer"),
    (lambda: hooks.parse_probe("a", count=-(2**63) - 1, anything=1), OverflowError,
     "probe() argument 'count' does not fit in a 64-bit signed integer"),
    (lambda: hooks.parse_probe("a", anything=1, **{"\udcff": 1}), TypeError,
     "probe() got an unexpected keyword argument '\udcff'"),
])
def test_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert str(info.value) == text


def test_index_objects_are_ints():
    assert hooks.parse_probe("a", count=Index(), anything=0)["count"] == 7


@pytest.mark.parametrize("call, text", [
    (lambda: m.read_excel_turbo(), "read_excel_turbo() missing required argument 'path' (pos 1)"),
    (lambda: m.read_excel_turbo(TYPES, None, 3), "read_excel_turbo() takes at most 2 positional arguments (3 given)"),
    (lambda: m.read_excel_turbo(TYPES, pw=1), "read_excel_turbo() got an unexpected keyword argument 'pw'"),
    (lambda: m.read_excel_turbo(3),
     "read_excel_turbo() argument 'path' must be str, os.PathLike, bytes-like or a binary file object, not int"),
    (lambda: m.read_excel_turbo(TYPES, password=3), "read_excel_turbo() argument 'password' must be str or None, not int"),
    (lambda: m.is_encrypted(), "is_encrypted() missing required argument 'path' (pos 1)"),
    (lambda: m.is_encrypted(TYPES, TYPES), "is_encrypted() takes at most 1 positional argument (2 given)"),
    (lambda: m.read_excel_turbo(TYPES).load_sheet(), "load_sheet() missing required argument 'idx_or_name' (pos 1)"),
    (lambda: m.read_excel_turbo(TYPES).load_sheet(0, "all"), "load_sheet() takes at most 1 positional argument (2 given)"),
    (lambda: m.read_excel_turbo(TYPES).load_sheet(0, idx_or_name=0),
     "argument for load_sheet() given by name ('idx_or_name') and position (1)"),
])
def test_entry_point_errors(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text


def test_entry_points_take_keywords():
    r = m.read_excel_turbo(path=TYPES, password=None)
    assert r.load_sheet(idx_or_name="Second", features="values").name == "Second"
    assert m.is_encrypted(path=TYPES) is False
