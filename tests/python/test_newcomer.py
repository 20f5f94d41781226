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


def test_the_readme_quick_start_in_a_fresh_process_prints_nothing_on_stderr(tmp_path):
    """The first hour: the Quick start's examples, one after the other in an empty folder and a new
    interpreter, as printed; Python's warnings and the package's log records stay off stderr."""
    import os
    import subprocess
    import sys
    pytest.importorskip("pandas")
    pytest.importorskip("polars")
    scripts = pathlib.Path(__file__).resolve().parents[2] / "scripts"
    sys.path.insert(0, str(scripts))
    try:
        from readme_blocks import runnable_blocks
    finally:
        sys.path.remove(str(scripts))
    quick = [code for section, code in runnable_blocks() if section == "Quick start"]
    assert len(quick) >= 6
    script = tmp_path / "first_hour.py"
    # Each block in a namespace of its own, as pasted into a new session.
    script.write_text("\n".join(f"exec(compile({code!r}, 'README block {n}', 'exec'), {{}})"
                                for n, code in enumerate(quick)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), PYTHONWARNINGS="default")
    run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    assert "['Sales']" in run.stdout and "1342.05" in run.stdout


@pytest.mark.parametrize("call", ["read_excel", "read_excel_turbo", "edit_excel", "validate_excel"])
def test_a_text_file_named_xlsx_is_refused_by_name(tmp_path, call):
    data = tmp_path / "data.xlsx"
    data.write_text("region,units\nNorth,120\n")  # a CSV saved under the wrong name
    if call == "validate_excel":  # never raises: the finding says what the file is
        finding = tavro.validate_excel(data)["findings"][0]
        assert finding["code"] == "not_spreadsheet" and "it looks like text" in finding["message"]
        return
    with pytest.raises(tavro.TavroError) as e:
        getattr(tavro, call)(data)
    formats = "xlsx, xlsb, xls or ods" if call == "read_excel" else "xlsx"
    assert str(e.value) == f"{data} is not an {formats} workbook (it looks like text)"
    assert isinstance(e.value, ValueError)
