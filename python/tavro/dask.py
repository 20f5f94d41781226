"""Many workbooks as one Dask DataFrame: one partition per workbook, each read inside a worker."""
from __future__ import annotations

import glob
import os
from typing import TYPE_CHECKING, Any, Iterable, Union

if TYPE_CHECKING:
    import dask.dataframe as dd
    import pandas as pd

PathArg = Union[str, "os.PathLike[str]"]


def _read_one(path: str, sheet: int | str, options: dict[str, Any]) -> pd.DataFrame:
    from . import _tavro

    table = _tavro.read_excel(path).load_sheet(sheet, **options).to_arrow()
    return table.to_pandas()


def _empty_like(path: str, sheet: int | str, options: dict[str, Any]) -> pd.DataFrame:
    return _read_one(path, sheet, options).iloc[:0]


def _expand(paths: PathArg | Iterable[PathArg]) -> list[str]:
    if isinstance(paths, (str, os.PathLike)):
        text = os.fspath(paths)
        found = sorted(glob.glob(text)) if glob.has_magic(text) else [text]
        if not found:
            raise FileNotFoundError(f"no workbook matches {text!r}")
        return found
    return [os.fspath(p) for p in paths]


def read_excel(paths: PathArg | Iterable[PathArg], sheet: int | str = 0, *, meta: Any = None,
               **options: Any) -> dd.DataFrame:
    """Build a Dask DataFrame with one partition per workbook.

    Args:
        paths: a list of workbook paths, or one path or glob pattern (``"data/*.xlsx"``). Every
            worker must be able to open them (a shared file system or the same local folder).
        sheet: the sheet to read from each workbook, by 0-based index or by name.
        meta: an empty pandas DataFrame with the expected columns and dtypes; when omitted it
            is taken from the first workbook, read by the scheduler in use (on a cluster, by a
            worker: only the empty frame travels back).
        **options: keyword arguments of ``_ExcelReader.load_sheet`` (``header_row``,
            ``use_columns``, ``dtypes``, ``skip_rows``, ``n_rows``, ...), applied to every workbook.

    Each partition is read with :func:`tavro.read_excel` where the task runs, so no cell data
    passes through the client. All workbooks should share one layout; a partition whose
    columns differ from ``meta`` fails when it is computed.
    """
    import dask.dataframe as dd
    from dask.delayed import delayed

    files = _expand(paths)
    if not files:
        raise ValueError("read_excel needs at least one workbook path")
    if meta is None:
        meta = delayed(_empty_like, pure=True)(files[0], sheet, options).compute()
    frame: dd.DataFrame = dd.from_map(  # type: ignore[no-untyped-call]
        _read_one, files, sheet=sheet, options=options, meta=meta, label="tavro-read-excel",
        enforce_metadata=False)
    return frame
