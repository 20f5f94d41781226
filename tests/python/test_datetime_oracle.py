"""The date and time functions against their oracle table, the serial dates against Python's
datetime in both date systems, and the clock against Python's clock.

tests/oracles/datetime_oracle.json holds a fixture grid (given to `evaluate` as its context) and
formulas with the values LibreOffice computed, or the value decided where the engine keeps its
own rule (make_datetime_oracle.py beside the table says which and why). Rows of the 1904 date
system are recalculated in a workbook written with date1904=True and read back with openpyxl.
"""
import datetime
import io
import json
import pathlib

import openpyxl
import pytest

import tavro
from test_logic_info_db_oracle import matches

TABLE = pathlib.Path(__file__).resolve().parents[1] / "oracles" / "datetime_oracle.json"
DATA = json.loads(TABLE.read_text(encoding="utf-8"))
CONTEXT = DATA["context"]
ROWS_1900 = [r for r in DATA["rows"] if not r["date1904"]]
ROWS_1904 = [r for r in DATA["rows"] if r["date1904"]]


def _why(row):
    return f"expected {row['expected']} ({row['source']}" + (f": {row['reason']}" if row.get("reason") else "") + ")"


@pytest.mark.parametrize("row", ROWS_1900, ids=[r["formula"] for r in ROWS_1900])
def test_oracle_row(row):
    got = tavro.evaluate(row["formula"], CONTEXT)
    assert matches(got, row["expected"]), f"{row['formula']}: got {got!r}, {_why(row)}"


def _recalculated(formulas, date1904):
    """The cached results of formulas recalculated in one written workbook, by openpyxl."""
    sheet = {"name": "Sheet1", "formulas": {(i, 0): f for i, f in enumerate(formulas)}}
    data = tavro.write_excel_turbo_bytes([sheet], recalculate=True, date1904=date1904)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True).worksheets[0]
    return [ws.cell(row=i + 1, column=1).value for i in range(len(formulas))]


def test_oracle_rows_of_the_1904_system():
    got = _recalculated([r["formula"] for r in ROWS_1904], True)
    bad = []
    for row, value in zip(ROWS_1904, got):
        if isinstance(value, int) and not isinstance(value, bool):
            value = float(value)
        if not matches(value, row["expected"]):
            bad.append(f"{row['formula']}: got {value!r}, {_why(row)}")
    assert not bad, "\n".join(bad)


def _serial(day, date1904):
    if date1904:
        return (day - datetime.date(1904, 1, 1)).days
    n = (day - datetime.date(1899, 12, 31)).days
    return n if n < 60 else n + 1


# Month ends, 28/29 February and the edges of both systems, plus every day of two leap cycles.
EDGE_DAYS = [datetime.date(y, m, d) for y, m, d in [
    (1900, 1, 1), (1900, 2, 28), (1900, 3, 1), (1900, 12, 31), (1903, 12, 31), (1904, 1, 1), (1904, 2, 29),
    (2000, 2, 29), (2100, 2, 28), (2100, 3, 1), (9999, 12, 31)]]
SWEEP = [datetime.date(1999, 1, 1) + datetime.timedelta(days=k) for k in range(0, 8 * 366, 3)]


@pytest.mark.parametrize("date1904", [False, True])
def test_serials_follow_python_datetime(date1904):
    days = [d for d in EDGE_DAYS + SWEEP if not (date1904 and d < datetime.date(1904, 1, 1))]
    asks = ["=DATE({y},{m},{d})", "=YEAR({s})*10000+MONTH({s})*100+DAY({s})", '=DATEVALUE("{iso}")',
            "=WEEKDAY({s},2)", "=ISOWEEKNUM({s})", "=WEEKNUM({s},21)"]
    formulas = [a.format(y=d.year, m=d.month, d=d.day, s=_serial(d, date1904), iso=d.isoformat())
                for d in days for a in asks]
    got = _recalculated(formulas, True) if date1904 else [tavro.evaluate(f) for f in formulas]
    k = len(asks)
    for i, d in enumerate(days):
        s = _serial(d, date1904)
        want = [s, d.year * 10000 + d.month * 100 + d.day, s]
        if date1904 or s > 60:
            want += [d.isoweekday(), d.isocalendar()[1], d.isocalendar()[1]]
        else:
            # Serials 1 to 60 of the 1900 system count 1 January 1900 (a Monday) as a Sunday.
            want += [(d.isoweekday() - 2) % 7 + 1]
        assert [float(x) for x in got[k * i:k * i + len(want)]] == want, (d, date1904, got[k * i:k * i + k])


def test_now_and_today_follow_the_clock():
    before = datetime.datetime.now(datetime.timezone.utc)
    now = tavro.evaluate("=NOW()")
    today = tavro.evaluate("=TODAY()")
    after = datetime.datetime.now(datetime.timezone.utc)
    epoch = datetime.datetime(1899, 12, 30, tzinfo=datetime.timezone.utc)
    lo, hi = ((t - epoch).total_seconds() / 86400 for t in (before, after))
    assert lo - 1e-6 <= now <= hi + 1e-6
    assert today in (float(int(lo)), float(int(hi)))
    # the 1904 system reads the same clock 1,462 days lower
    now1904 = _recalculated(["=NOW()"], True)[0]
    assert abs((now - 1462) - now1904) < 5 / 86400
