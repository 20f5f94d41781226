"""tavro: a spreadsheet workbook engine.

Read xlsx, xlsm, xlsb, xls and ods workbooks into Arrow (``read_excel``, and ``read_excel_turbo``
for the fastest xlsx reads), write styled xlsx workbooks (``write_excel_turbo``), edit a workbook
in place (``edit_excel``), evaluate formulas (``evaluate``, ``recalculate``), validate, repair and
compare packages. ``help(tavro.read_excel)`` and the others describe each function.
"""
import logging
from typing import TYPE_CHECKING

from . import _tavro
from ._tavro import *  # noqa: F401,F403

if TYPE_CHECKING:  # the shapes of the dicts the functions take and return, for annotations
    from ._tavro import (CellChange as CellChange, ChartSheetDict as ChartSheetDict,
                         DependencyAnswer as DependencyAnswer, Finding as Finding, PartChange as PartChange,
                         RepairAction as RepairAction, RepairResult as RepairResult, SheetDict as SheetDict,
                         ValidationReport as ValidationReport, WorkbookDiff as WorkbookDiff)

# A library's records are for the application to route: without a handler of the application's
# own, Python would print warnings on stderr through its last-resort handler.
logging.getLogger("tavro").addHandler(logging.NullHandler())

__version__ = _tavro.__version__
__all__ = list(_tavro.__all__)
