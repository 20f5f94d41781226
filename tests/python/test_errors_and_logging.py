"""Error conversions, the entry guard and the logging bridge, reached through the test hooks
module (built from the same sources as the real module)."""
import logging

import pytest

import _tavro_testhooks as hooks


def _raised(kind, payload, context=()):
    with pytest.raises(Exception) as info:
        hooks.raise_error(kind, payload, list(context))
    return info.value


@pytest.mark.parametrize(
    "kind,payload,cls,message",
    [
        ("unsupported_column_type_combination", "int and date", "UnsupportedColumnTypeCombinationError",
         "unsupported column type combination: int and date"),
        ("cannot_retrieve_cell_data", (3, 4), "CannotRetrieveCellDataError", "cannot retrieve cell data at (3, 4)"),
        ("reader_cell_error", "#DIV/0!", "QuilletCellError", "the cell holds the error value #DIV/0!"),
        ("reader_error", "data.xlsx is encrypted", "QuilletError", "data.xlsx is encrypted"),
        ("sheet_not_found", 7, "SheetNotFoundError", "sheet at index 7 not found"),
        ("sheet_not_found", -3, "SheetNotFoundError", "sheet at index -3 not found"),
        ("sheet_not_found", 'Da"ta', "SheetNotFoundError", 'sheet with name "Da"ta" not found'),
        ("column_not_found", "x", "ColumnNotFoundError", 'column with name "x" not found'),
        ("arrow", "offset overflow", "ArrowError", "arrow error: offset overflow"),
        ("invalid_parameters", "n_rows", "InvalidParametersError", "invalid parameters: n_rows"),
        ("invalid_column", "c", "InvalidColumnError", "invalid column: c"),
        ("generic", "boom", "ArrowError", "tavro error: boom"),
    ],
)
def test_kind_gives_class_and_message(kind, payload, cls, message):
    e = _raised(kind, payload)
    assert type(e).__name__ == cls
    assert type(e).__module__ == "_tavro"
    assert e.args == (message,)
    names = [c.__name__ for c in type(e).__mro__]
    assert "TavroError" in names  # every class derives from TavroError
    # Malformed input and bad arguments are ValueErrors too; an Arrow failure is neither.
    assert isinstance(e, ValueError) == (cls != "ArrowError")


def test_context_lines_are_numbered_in_the_order_added():
    e = _raised("sheet_not_found", 2, ["A", "B", "C"])
    assert str(e) == "sheet at index 2 not found\nContext:\n    0: A\n    1: B\n    2: C\n"
    assert str(_raised("generic", "x")) == "tavro error: x"


def test_invalid_column_error_is_created_once():
    a = type(_raised("invalid_column", "a"))
    b = type(_raised("invalid_column", "b"))
    assert a is b and a.__doc__ == "Column is invalid"


@pytest.mark.parametrize("variant,prefix", [(0, "io error: "), (1, "inflate error: "), (2, "format error: "),
                                            (3, "missing part: "), (4, "arrow error: "), (5, "refused: ")])
def test_byte_level_errors_reach_python_as_arrow_error(variant, prefix):
    with pytest.raises(Exception) as info:
        hooks.raise_turbo_error(variant, "msg")
    names = [c.__name__ for c in type(info.value).__mro__]
    assert "ArrowError" in names
    want = {0: "TavroOSError", 4: "ArrowError"}.get(variant, "WorkbookFormatError")
    assert names[0] == want
    assert isinstance(info.value, OSError) == (variant == 0)
    assert isinstance(info.value, ValueError) == (variant not in (0, 4))
    assert str(info.value) == "tavro error: " + prefix + "msg"


def test_entry_guard_maps_cpp_failures():
    with pytest.raises(MemoryError):
        hooks.fail_internally("alloc")
    with pytest.raises(SystemError, match="broken invariant: x"):
        hooks.fail_internally("x")


class _Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.mark.parametrize("level", [40, 30, 20, 10])
def test_records_from_worker_threads_reach_python_logging(level):
    logger = logging.getLogger("tavro.types.dtype")
    handler = _Collect()
    logger.addHandler(handler)
    old = logger.level
    logger.setLevel(logging.DEBUG)
    try:
        hooks.log_from_threads(level, "tavro::types::dtype", "Could not determine dtype", 4)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old)
    assert sorted(r.getMessage() for r in handler.records) == [f"Could not determine dtype #{i}" for i in range(4)]
    assert {r.levelno for r in handler.records} == {level}
    assert {r.name for r in handler.records} == {"tavro.types.dtype"}


def test_logger_level_changes_after_first_record_are_honoured():
    logger = logging.getLogger("tavro.turbo.write.pivot")
    handler = _Collect()
    logger.addHandler(handler)
    try:
        logger.setLevel(logging.ERROR)
        hooks.log_from_threads(30, "tavro::turbo::write::pivot", "dropped", 1)
        logger.setLevel(logging.WARNING)
        hooks.log_from_threads(30, "tavro::turbo::write::pivot", "kept", 1)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
    assert [r.getMessage() for r in handler.records] == ["kept #0"]
