"""A large sheet given as `rows` alone is rendered and compressed block by block while its later
rows are still being converted. The package must be byte for byte the one written when the rows
are rendered after the conversion (here: the same sheet with an empty `row_dims`, a key that keeps
the rows from being rendered early), on one thread and on many, and read back as written; whenever
the early rendering cannot be the writer's own text (a shared-strings table, a styled cell, a value
of another kind half-way), the writer renders the rows itself."""
import datetime
import io

import openpyxl
import pytest

import _tavro_testhooks as hooks
import tavro._tavro as m

ROWS = 34_000  # x 4 cells: above the size from which a sheet is rendered in blocks
BASE = datetime.date(2000, 1, 1)


def rows_of(n=ROWS, value=None):
    """Numbers, repeated and unique texts, dates and date-times (two date formats, the date-time
    met first), empty cells and a row with no cell; `value(r)`, when given, replaces column C."""
    out = []
    for r in range(n):
        when = datetime.datetime(2001, 2, 3, 4, 5, 6) + datetime.timedelta(hours=r) if r % 3 == 0 else \
            BASE + datetime.timedelta(days=r % 3650)
        row = [r * 1.5, f"cat{r % 50}", f"id-{r}" if value is None else value(r), when]
        if r % 11 == 0:
            row[1] = None
        out.append(row if r != 500 else [None, None])
    return out


def pair(sheet, **options):
    """The package written with the rows rendered early when it can, and the reference."""
    early = m.write_excel_turbo_bytes([sheet], **options)
    reference = m.write_excel_turbo_bytes([{**sheet, "row_dims": []}], **options)
    return early, reference


CASES = {
    "inline texts, two date formats": ({}, {"string_mode": "inline"}),
    "auto mode deciding inline": ({}, {"string_mode": "auto"}),
    "auto mode deciding shared": ({"rows": rows_of(value=lambda r: f"cat{r % 7}")}, {"string_mode": "auto"}),
    "1904 dates": ({}, {"date1904": True}),
    "a time of day half-way": ({"rows": rows_of(value=lambda r: datetime.time(12, 30) if r == 20_000 else r)}, {}),
    "a styled cell half-way": ({"rows": rows_of(value=lambda r: {"value": r, "style": {"font": {"bold": True}}}
                                                if r == 20_000 else r)}, {}),
    "a styled column": ({"col_dims": [{"min": 2, "max": 2, "width": 20.0, "style": {"font": {"italic": True}}}]}, {}),
    "named styles first": ({}, {"named_styles": [{"name": "Money", "num_fmt": "#,##0.00", "font": {"bold": True}}]}),
    "frozen pane and widths": ({"freeze_panes": "A2", "col_dims": [{"min": 1, "max": 4, "width": 12.0}]}, {}),
}


@pytest.mark.parametrize("case", CASES)
def test_rows_rendered_early_give_the_package_written_after(case):
    extra, options = CASES[case]
    sheet = {"name": "Data", "rows": rows_of(), **extra}
    early, reference = pair(sheet, **options)
    assert early == reference


def test_a_date_the_system_cannot_show_refuses_rows_rendered_early_too():
    sheet = {"name": "Data", "rows": rows_of(value=lambda r: datetime.date(1899, 1, 1) if r == 20_000 else r)}
    for given in (sheet, {**sheet, "row_dims": []}):
        with pytest.raises(ValueError, match=r"^tavro error: write error: sheet 'Data', cell C20001: the date 1899-01-01 "
                                             r"is before 1900-01-01"):
            m.write_excel_turbo_bytes([given])


def test_same_bytes_on_one_thread_and_read_back():
    rows = rows_of()
    sheet = {"name": "Data", "rows": rows}
    many = m.write_excel_turbo_bytes([sheet])
    try:
        hooks.set_thread_limit(1)
        one = m.write_excel_turbo_bytes([sheet])
    finally:
        hooks.set_thread_limit(0)
    assert one == many
    ws = openpyxl.load_workbook(io.BytesIO(many), read_only=True)["Data"]
    got = list(ws.iter_rows(values_only=True))
    assert len(got) == len(rows)
    for r, (want, have) in enumerate(zip(rows, got)):
        want = [datetime.datetime.combine(v, datetime.time()) if type(v) is datetime.date else v for v in want]
        assert list(have[:len(want)]) == want, r


def test_file_and_bytes_agree(tmp_path):
    sheet = {"name": "Data", "rows": rows_of()}
    path = tmp_path / "out.xlsx"
    m.write_excel_turbo(path, [sheet])
    assert path.read_bytes() == m.write_excel_turbo_bytes([{**sheet, "row_dims": []}])


def test_a_bad_value_half_way_fails_cleanly():
    rows = rows_of(value=lambda r: object() if r == 30_000 else r)
    with pytest.raises(TypeError, match="C30001"):
        m.write_excel_turbo_bytes([{"name": "Data", "rows": rows}])
    # The writer is usable again afterwards.
    early, reference = pair({"name": "Data", "rows": rows_of()})
    assert early == reference
