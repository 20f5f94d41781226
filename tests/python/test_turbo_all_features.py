"""Every workbook fixture loads with every feature, every accessor answers, and the extra
features change nothing on the value path."""
import pathlib
import re

import pyarrow as pa
import pytest

import tavro._tavro as m
from turbo_accessors import READER_ACCESSORS, SHEET_ACCESSORS, SHEET_PROPERTIES

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
# Packages built to fail: a damaged part, no workbook part, or an encrypted container.
BROKEN = {"handmade_bad_rels.xlsx", "handmade_no_workbook.xlsx", "bad_comments.xlsx", "bad_threaded.xlsx",
          "encrypted.xlsx"}
WORKBOOKS = sorted(p for p in FIXTURES.rglob("*.xls[xm]") if p.name not in BROKEN)


@pytest.mark.parametrize("path", WORKBOOKS, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_all_features_load_on_every_fixture(path):
    reader = m.read_excel_turbo(str(path))
    for index in range(len(reader.sheet_names)):
        try:
            values = reader.load_sheet(index)
        except m.ArrowError as e:  # a sheet part the fixture leaves out on purpose
            with pytest.raises(m.ArrowError, match=re.escape(str(e))):
                reader.load_sheet(index, features="all")
            continue
        full = reader.load_sheet(index, features="all")
        for name in SHEET_ACCESSORS:
            result = getattr(full, name)()
            if isinstance(result, pa.RecordBatch):
                result.validate(full=True)
        for name in SHEET_PROPERTIES:
            getattr(full, name)
        assert full.to_arrow().equals(values.to_arrow())
        assert full.cell_errors().equals(values.cell_errors())
        # Nothing beyond the values was asked for here.
        assert values.formulas() is None and values.style_table() is None and values.charts() is None
    for name in READER_ACCESSORS:
        getattr(reader, name)()
    reader.has_vba
