"""The `progress` callable of the write functions and recalculate: what it is told, when, on which
thread, and what its exception does to the work and the target."""
import io
import threading
import time

import openpyxl
import pytest

import tavro._tavro as m

ROWS = [[i, i * 2] for i in range(3000)]
FORMULAS = {(i, 2): f"=A{i + 1}+B{i + 1}" for i in range(3000)}
SHEETS = [{"name": "S", "rows": ROWS, "formulas": FORMULAS}, {"name": "T", "rows": [[1]]}, {"name": "U", "rows": [[2]]}]


def _write(kind, target, **kw):
    """Runs one kind of write; returns what the target holds afterwards (None: nothing)."""
    if kind == "bytes":
        return m.write_excel_turbo_bytes(SHEETS, **kw)
    if kind == "recalculate":
        return m.recalculate(SHEETS, **kw)
    if kind == "file object":
        m.write_excel_turbo(target, SHEETS, **kw)
        return target.getvalue() or None
    fn = m.write_excel_turbo_stream if kind == "stream" else m.write_excel_turbo
    fn(target, SHEETS, **kw)
    return target.read_bytes()


KINDS = ["path", "stream", "file object", "bytes", "recalculate"]


def _target(kind, tmp_path):
    return io.BytesIO() if kind == "file object" else tmp_path / "out.xlsx"


@pytest.mark.parametrize("kind", KINDS)
def test_reports_rise_to_the_total_on_the_calling_thread(tmp_path, kind):
    calls = []
    recalc = {"recalculate": True} if kind != "recalculate" else {}
    start = time.monotonic()
    data = _write(kind, _target(kind, tmp_path), progress=lambda d, t: calls.append((d, t, threading.get_ident())),
                  **recalc)
    elapsed = time.monotonic() - start
    assert {ident for _, _, ident in calls} == {threading.get_ident()}
    # 3000 formulas recalculated, then 3 worksheets written, as one count.
    assert calls[0][:2] == (0, 3003) and calls[-1][:2] == (3003, 3003)
    assert all(t == 3003 for _, t, _ in calls)
    assert [d for d, _, _ in calls] == sorted(d for d, _, _ in calls)
    assert len(calls) <= 2 + elapsed * 4  # a few times a second at most
    wb = openpyxl.load_workbook(io.BytesIO(data), data_only=True)
    assert wb["S"]["C3000"].value == 2999 * 3  # the recalculated value was written


def test_without_recalculation_the_worksheets_are_counted(tmp_path):
    calls = []
    m.write_excel_turbo(tmp_path / "o.xlsx", SHEETS, progress=lambda d, t: calls.append((d, t)))
    assert calls[0] == (0, 3) and calls[-1] == (3, 3)


class Stop(Exception):
    pass


@pytest.mark.parametrize("when", ["first", "last"])
@pytest.mark.parametrize("kind", KINDS)
def test_an_exception_stops_the_work_and_leaves_the_target_alone(tmp_path, kind, when):
    target = _target(kind, tmp_path)
    if kind in ("path", "stream"):
        target.write_bytes(b"the old file")
    raised = Stop()

    def progress(done, total):
        if when == "first" or done == total:
            raise raised

    with pytest.raises(Stop) as e:
        _write(kind, target, progress=progress, recalculate=True) if kind != "recalculate" else \
            _write(kind, target, progress=progress)
    assert e.value is raised
    if kind in ("path", "stream"):
        assert target.read_bytes() == b"the old file"
        assert sorted(p.name for p in tmp_path.iterdir()) == ["out.xlsx"]  # no temporary file left
    elif kind == "file object":
        assert target.getvalue() == b""


def test_the_callable_may_call_the_module_again(tmp_path):
    # Nothing of ours is locked while it runs: a nested write completes.
    nested = []
    m.write_excel_turbo(tmp_path / "o.xlsx", SHEETS, recalculate=True,
                        progress=lambda d, t: nested.append(m.write_excel_turbo_bytes([{"name": "N", "rows": [[d]]}])))
    assert nested and all(b.startswith(b"PK") for b in nested)


@pytest.mark.parametrize("call", [
    lambda p: m.write_excel_turbo_bytes(SHEETS, progress=p),
    lambda p: m.recalculate(SHEETS, progress=p),
])
def test_progress_must_be_callable(call):
    with pytest.raises(TypeError, match="argument 'progress' must be callable or None, not int"):
        call(3)
    assert call(None).startswith(b"PK")
