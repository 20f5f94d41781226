"""Outputs as long as the sheet's grid are sized before they are allocated: a small file that
names a far-away cell is refused at once with MemoryError instead of paging the machine to a
halt; files that are no regular files are refused before any reading."""
import os
import time

import pytest

import tavro._tavro as m
from xlsx_build import package

LAST_ROW = 1_048_576
LAST_COL = 16_384


def physical_memory():
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


def col_letters(n):  # 1-based
    s = ""
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def write(tmp_path, data):
    path = tmp_path / "far.xlsx"
    path.write_bytes(package([("S", data)]))
    return str(path)


def test_style_indices_of_a_far_styled_cell_fail_at_once(tmp_path):
    # One header cell and one styled cell at the grid's last row and column.
    path = write(tmp_path, f'<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>'
                           f'<row r="{LAST_ROW}"><c r="XFD{LAST_ROW}" s="1"/></row>')
    assert os.path.getsize(path) < 5_000
    need = (LAST_ROW - 1) * LAST_COL * 8
    if need <= physical_memory():
        pytest.skip("this machine could hold the whole list")
    sheet = m.read_excel_turbo(path).load_sheet(0, features=["styles"])
    assert (sheet.nrows, sheet.ncols) == (LAST_ROW - 1, LAST_COL)
    start = time.monotonic()
    with pytest.raises(MemoryError, match="style_indices"):
        sheet.style_indices()
    assert time.monotonic() - start < 5  # refused, not tried
    # The load itself stays cheap and whole: the values and the one style are all there.
    values = sheet.to_arrow()
    assert values.num_rows == LAST_ROW - 1 and values.num_columns == LAST_COL
    assert values.column(LAST_COL - 1).null_count == LAST_ROW - 1


@pytest.mark.parametrize("features", ["values", "all"])
def test_a_row_of_values_at_the_last_row_fails_the_load_at_once(tmp_path, features):
    # A value (and a style) in every column of the last row: every column becomes a dense array.
    cells = "".join(f'<c r="{col_letters(c)}{LAST_ROW}" s="1"><v>{c}</v></c>' for c in range(1, LAST_COL + 1))
    path = write(tmp_path, f'<row r="1"><c r="A1"><v>0</v></c></row><row r="{LAST_ROW}">{cells}</row>')
    if (LAST_ROW - 1) * LAST_COL * 9 <= physical_memory():
        pytest.skip("this machine could hold every column")
    reader = m.read_excel_turbo(path)
    start = time.monotonic()
    with pytest.raises(MemoryError, match="more than the machine"):
        reader.load_sheet(0, features=features)
    assert time.monotonic() - start < 10
    # The reader stays usable after the refusal.
    assert reader.sheet_names == ["S"]


def test_a_device_is_refused_before_reading():
    start = time.monotonic()
    with pytest.raises(m.TavroError, match="io error: Not a regular file"):
        m.read_excel_turbo("/dev/zero")
    assert time.monotonic() - start < 5
