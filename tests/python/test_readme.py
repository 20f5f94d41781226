"""The README's quick start runs as printed: every python block but the cluster recipes, in one
namespace in a scratch folder, the writing block first since the others open its file."""
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_quick_start_blocks_run(tmp_path, monkeypatch, capsys):
    pytest.importorskip("polars")
    pytest.importorskip("pandas")
    text = README.read_text(encoding="utf-8")
    quick = text.split("## Quick start", 1)[1].split("### Many workbooks", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", quick, re.S)
    assert len(blocks) == 6
    write = next(b for b in blocks if "write_excel_turbo" in b)
    monkeypatch.chdir(tmp_path)
    namespace: dict = {}
    for block in [write] + [b for b in blocks if b is not write]:
        exec(compile(block, "README.md", "exec"), namespace)
    out = capsys.readouterr().out
    assert "['Sales']" in out and "True 0 0" in out
    # The edit shows in the diff: the inserted row's values and the row that moved down.
    assert "Sales A2 value_changed North -> West" in out
    assert (tmp_path / "report-edited.xlsx").exists()
