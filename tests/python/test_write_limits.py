"""The workbook's limits at the edges a writer meets: the last instant of 9999-12-31 stays on that
day by every road, the first of 10000-01-01 is refused, an overlong text is cut with a warning on
every road, and a sheet name with a control character is refused. openpyxl reads the output."""
import datetime as dt
import io
import warnings

import numpy as np
import openpyxl
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import tavro._tavro as m

LAST = dt.datetime.max  # 9999-12-31 23:59:59.999999
LAST_US = 253402300799999999  # the same instant in microseconds since 1970


def _write_rows(value, date1904):
    return m.write_excel_turbo_bytes([{"name": "S", "rows": [[value]]}], date1904=date1904)


def _write_stream(value, date1904):
    out = io.BytesIO()
    m.write_excel_turbo_stream(out, [{"name": "S", "rows": [[value]]}], date1904=date1904)
    return out.getvalue()


def _write_columns(columns, date1904):
    return m.write_excel_turbo_bytes([{"name": "S", "columns": columns}], date1904=date1904)


def _set_cell(value, date1904):
    wb = m.edit_excel(m.write_excel_turbo_bytes([{"name": "S", "rows": [[1]]}], date1904=date1904))
    wb["S"].set_cell(1, 1, value)
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


LAST_INSTANT_ROADS = {
    "rows, datetime": lambda d: _write_rows(LAST, d),
    "rows, numpy datetime64": lambda d: _write_rows(np.datetime64(LAST_US, "us"), d),
    "stream writer": lambda d: _write_stream(LAST, d),
    "set_cell": lambda d: _set_cell(LAST, d),
    "pandas column": lambda d: _write_columns(pd.DataFrame({"a": pd.Series([LAST_US], dtype="datetime64[us]")}), d),
    "arrow column": lambda d: _write_columns(pa.table({"a": pa.array([LAST_US], pa.timestamp("us"))}), d),
    "arrow column in nanoseconds": lambda d: _write_columns(
        pa.table({"a": pa.array([np.datetime64("2262-04-10T23:59:59.999999999", "ns")], pa.timestamp("ns"))}), d),
    "polars column": lambda d: _write_columns(pl.DataFrame({"a": [LAST]}), d),
}


@pytest.mark.parametrize("date1904", [False, True])
@pytest.mark.parametrize("road", list(LAST_INSTANT_ROADS))
def test_the_last_instant_of_a_day_stays_on_that_day(road, date1904):
    data = LAST_INSTANT_ROADS[road](date1904)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # openpyxl warns of a serial past the last day it can show
        value = openpyxl.load_workbook(io.BytesIO(data))["S"]["A1"].value
    day = dt.date(2262, 4, 10) if "nanoseconds" in road else dt.date(9999, 12, 31)
    assert isinstance(value, dt.datetime) and value.date() == day
    assert value.time() >= dt.time(23, 59, 59, 999000)


FIRST_PAST_THE_END = {
    "pandas column": lambda d: _write_columns(pd.DataFrame({"a": pd.Series([LAST_US + 1], dtype="datetime64[us]")}), d),
    "arrow timestamp": lambda d: _write_columns(pa.table({"a": pa.array([LAST_US + 1], pa.timestamp("us"))}), d),
    "arrow date": lambda d: _write_columns(pa.table({"a": pa.array([2932897], pa.date32())}), d),
}


@pytest.mark.parametrize("date1904", [False, True])
@pytest.mark.parametrize("road", list(FIRST_PAST_THE_END))
def test_the_first_day_past_the_end_is_refused(road, date1904):
    with pytest.raises(ValueError, match="the date 10000-01-01 is after 9999-12-31"):
        FIRST_PAST_THE_END[road](date1904)


LONG = "x" * 32768

LONG_TEXT_ROADS = {
    "rows": lambda: m.write_excel_turbo_bytes([{"name": "S", "rows": [[LONG], ["y"]]}]),
    "pandas column": lambda: _write_columns(pd.DataFrame({"a": [LONG, "y"]}), False),
    "arrow column": lambda: _write_columns(pa.table({"a": [LONG, "y"]}), False),
    "arrow dictionary column": lambda: _write_columns(pa.table({"a": pa.array([LONG, "y"]).dictionary_encode()}), False),
    "polars column": lambda: _write_columns(pl.DataFrame({"a": [LONG, "y"]}), False),
}


@pytest.mark.parametrize("road", list(LONG_TEXT_ROADS))
def test_an_overlong_text_is_cut_with_a_warning_on_every_road(road):
    with pytest.warns(UserWarning, match="Excel's limit (is|of) 32767"):
        data = LONG_TEXT_ROADS[road]()
    ws = openpyxl.load_workbook(io.BytesIO(data))["S"]
    assert [ws["A1"].value, ws["A2"].value] == ["x" * 32767, "y"]


def test_a_text_at_the_limit_passes_without_a_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        data = _write_columns(pa.table({"a": ["é" * 32767]}), False)
    assert openpyxl.load_workbook(io.BytesIO(data))["S"]["A1"].value == "é" * 32767


@pytest.mark.parametrize("name", ["S\x01", "\tTab", "new\nline", "S\x1f"])
@pytest.mark.parametrize("write", [
    lambda sheets: m.write_excel_turbo_bytes(sheets),
    lambda sheets: m.write_excel_turbo_stream(io.BytesIO(), sheets),
])
def test_a_sheet_name_with_a_control_character_is_refused(name, write):
    with pytest.raises(ValueError, match="contains the control character U\\+00"):
        write([{"name": name, "rows": [[1]]}])
