"""Sheets handed to Arrow consumers directly through the PyCapsule stream interface: pyarrow,
polars, pandas and DuckDB read the same table as to_arrow() / load_sheet(...).to_arrow()."""
import pathlib

import pyarrow as pa
import pytest

import tavro._tavro as m

XLSX = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "multiformat" / "types.xlsx"


def _sheets():
    turbo = m.read_excel_turbo(XLSX).load_sheet(0)
    excel = m.read_excel(XLSX).load_sheet(0)
    return {"turbo": (turbo, turbo.to_arrow()), "excel": (excel, excel.to_arrow())}


@pytest.fixture(params=["turbo", "excel"])
def sheet(request):
    obj, batch = _sheets()[request.param]
    return obj, pa.Table.from_batches([batch])


def test_pyarrow_takes_the_stream_and_schema(sheet):
    obj, want = sheet
    # The advertised schema is the stream's, nullability included.
    assert pa.schema(obj) == want.schema
    got = pa.RecordBatchReader.from_stream(obj).read_all()
    assert got.schema == pa.schema(obj)
    assert got.equals(want)
    # A requested schema is accepted; the data keeps its own types.
    capsule = obj.__arrow_c_stream__(want.schema.__arrow_c_schema__())
    assert pa.RecordBatchReader._import_from_c_capsule(capsule).read_all().equals(want)
    with pytest.raises(TypeError):
        obj.__arrow_c_stream__(3)
    # Each call is a fresh stream.
    assert pa.table(obj).equals(pa.table(obj))


def test_polars_pandas_and_duckdb_read_it(sheet):
    obj, want = sheet
    pl = pytest.importorskip("polars")
    assert pl.DataFrame(obj).equals(pl.from_arrow(want))
    pd = pytest.importorskip("pandas")
    if hasattr(pd.DataFrame, "from_arrow"):
        pd.testing.assert_frame_equal(pd.DataFrame.from_arrow(obj), want.to_pandas())
    duckdb = pytest.importorskip("duckdb")
    # DuckDB's replacement scan finds both by name; the same rows as from the pyarrow table.
    sheet_obj = obj  # noqa: F841
    want_tbl = want  # noqa: F841
    got = duckdb.sql("SELECT * FROM sheet_obj").fetchall()
    assert len(got) == want.num_rows
    assert got == duckdb.sql("SELECT * FROM want_tbl").fetchall()


def test_table_exports_the_stream(tmp_path):
    path = tmp_path / "t.xlsx"
    m.write_excel_turbo(str(path), [{"name": "S", "rows": [["a", "b"], [1, "x"], [2, "y"]],
                                     "tables": [{"name": "T", "ref": "A1:B3"}]}])
    table = m.read_excel(str(path)).load_table("T")
    assert pa.table(table).equals(pa.Table.from_batches([table.to_arrow()]))


def test_schema_agrees_with_the_stream_where_data_decides(tmp_path):
    # A column with a gap, one without, and one whose guessed type a later row widens.
    openpyxl = pytest.importorskip("openpyxl")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["gap", "full", "widened"])
    for i in range(6):
        ws.append([None if i == 2 else i, i, "late text" if i == 5 else i])
    wb.save(tmp_path / "s.xlsx")
    sheet = m.read_excel(tmp_path / "s.xlsx").load_sheet(0, schema_sample_rows=3)
    schema = pa.schema(sheet)
    with pytest.warns(UserWarning):
        stream = pa.RecordBatchReader.from_stream(sheet)
    assert schema == stream.schema
    assert [(f.name, f.type, f.nullable) for f in schema] == [
        ("gap", pa.float64(), True), ("full", pa.float64(), False), ("widened", pa.string(), False)]
    pl = pytest.importorskip("polars")
    with pytest.warns(UserWarning):
        frame = pl.DataFrame(sheet)
    assert frame.schema == pl.Schema({"gap": pl.Float64, "full": pl.Float64, "widened": pl.String})
    assert frame["gap"].null_count() == 1
