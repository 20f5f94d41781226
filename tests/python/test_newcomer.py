"""The first ten minutes of a new user, against whatever `tavro` is importable (the wheel check
runs it against the freshly installed wheel and prints how long it took): a workbook given as a
Path, a DataFrame written, a missing file caught as FileNotFoundError."""
import pathlib

import pytest

import tavro


def test_read_a_path_write_a_dataframe_catch_a_missing_file(tmp_path):
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({"region": ["North", "South", "East"], "units": [120.0, 80.0, 95.5]})
    out = tmp_path / "report.xlsx"  # a pathlib.Path throughout
    tavro.write_excel_turbo(out, [{"name": "Report", "columns": df, "header": True}])

    back = tavro.read_excel(out).load_sheet("Report").to_arrow().to_pandas()
    assert back.columns.tolist() == ["region", "units"]
    assert back.values.tolist() == df.values.tolist()
    fast = tavro.read_excel_turbo(out).load_sheet(0)  # its first row names the columns
    assert fast.to_arrow().to_pylist() == df.to_dict("records")
    with pytest.raises(ValueError, match="freeze_panes"):  # a misspelt key is named, with the right one
        tavro.write_excel_turbo(tmp_path / "typo.xlsx", [{"name": "Report", "columns": df, "freeze_pane": "A2"}])
    assert not (tmp_path / "typo.xlsx").exists()
    with out.open("rb") as f:  # an open file reads the same
        assert tavro.read_excel(f).sheet_names == ["Report"]

    missing = pathlib.Path(tmp_path / "no such.xlsx")
    try:
        tavro.read_excel(missing)
    except FileNotFoundError as e:  # what pandas users already catch
        assert e.filename == str(missing) and "no such.xlsx" in str(e)
    else:
        pytest.fail("a missing file was read")
