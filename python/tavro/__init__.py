"""tavro: a spreadsheet workbook engine."""
from . import _tavro
from ._tavro import *  # noqa: F401,F403

__version__ = _tavro.__version__
__all__ = list(_tavro.__all__)
