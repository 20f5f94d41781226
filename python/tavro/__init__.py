"""tavro: a spreadsheet workbook engine."""
from typing import TYPE_CHECKING

from . import _tavro
from ._tavro import *  # noqa: F401,F403

if TYPE_CHECKING:  # the shapes of the dicts the functions take and return, for annotations
    from ._tavro import (CellChange, ChartSheetDict, Finding, PartChange, RepairResult, SheetDict,  # noqa: F401
                         ValidationReport, WorkbookDiff)

__version__ = _tavro.__version__
__all__ = list(_tavro.__all__)
