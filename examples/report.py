"""Example: a small sales report written from Python with one call.

A titled table with a totals row, frozen headers, conditional formats, a validation, a chart and
a chart sheet, notes, links, print settings and a protected notes sheet.  Run:  python examples/report.py [out.xlsx]
"""
from __future__ import annotations

import pathlib
import sys
from typing import TYPE_CHECKING

ROOT = pathlib.Path(__file__).resolve().parents[1]
try:  # the installed package, else the development build of this checkout
    import tavro._tavro as m
except ImportError:
    sys.path.insert(0, str(ROOT / "python"))
    import tavro._tavro as m
if TYPE_CHECKING:
    from tavro._tavro import CellValue, ChartSheetDict, SeriesDict, SheetDict, StyleDict

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
UNITS = [120, 135, 160, 150, 170, 190, 210, 205, 180, 165, 150, 220]
PRICE = [9.5, 9.5, 9.75, 9.75, 10.0, 10.0, 10.25, 10.25, 10.5, 10.5, 10.75, 11.0]


def report_sheets() -> tuple[list[SheetDict], list[ChartSheetDict]]:
    """The sheet dicts of the report ('Sales' with its table and chart, 'Notes') and its chart sheet."""
    bold: StyleDict = {"font": {"bold": True}}
    rows: list[list[CellValue]] = [["Monthly sales 2025"], [], ["Month", "Units", "Price", "Revenue"]]
    rows += [[m_, u, p, None] for m_, u, p in zip(MONTHS, UNITS, PRICE)]
    rows += [["Total"], [], ["See the notes"]]
    first, last, total = 4, 3 + len(MONTHS), 4 + len(MONTHS)  # 1-based rows of the data and the totals
    formulas = {(r - 1, 3): f"=B{r}*C{r}" for r in range(first, last + 1)}
    formulas.update({(total - 1, 1): f"=SUM(B{first}:B{last})", (total - 1, 3): f"=SUM(D{first}:D{last})"})
    # A chart series names its cells with the sheet, as a formula would.
    revenue: SeriesDict = {"title": "Revenue", "cat": f"Sales!$A${first}:$A${last}", "val": f"Sales!$D${first}:$D${last}"}
    sales: SheetDict = {
        "name": "Sales",
        "rows": rows,
        "formulas": formulas,
        "cell_styles": [{"row": 1, "col": 1, "style": {"font": {"bold": True, "size": 14}}},
                        {"row": total, "col": 1, "style": bold}],
        # Price and revenue as money: the cells written in the columns take the columns' format.
        "col_dims": [{"min": 1, "max": 2, "width": 14},
                     {"min": 3, "max": 4, "width": 14, "style": {"num_fmt": "#,##0.00"}}],
        "merges": ["A1:D1"],
        "freeze_panes": "A4",
        "tab_color": "1F77B4",
        "tables": [{"name": "MonthlySales", "ref": f"A3:D{last}", "style": "TableStyleMedium2"}],
        "comments": [{"ref": "D3", "text": "Units times price", "author": "Finance"}],
        "hyperlinks": [{"ref": f"A{total + 2}", "location": "Notes!A1", "display": "See the notes"}],
        "page_setup": {"orientation": "portrait", "paper_size": 9, "fit_to_page": True, "fit_to_width": 1,
                       "fit_to_height": 0},
        "page_margins": {"left": 0.5, "right": 0.5},
        "header_footer": {"header_center": "&BSales report", "footer_right": "Page &P of &N"},
        "print_options": {"horizontal_centered": True},
        "print_area": f"A1:D{total}",
        "print_titles": "3:3",
        "conditional_formatting": [
            {"sqref": f"D{first}:D{last}", "rules": [{"type": "dataBar", "cfvos": [{"type": "min"}, {"type": "max"}]}]},
            {"sqref": f"B{first}:B{last}", "type": "cellIs", "operator": "greaterThan", "formula": "200",
             "dxf": {"font": {"bold": True, "color": "FF9C0006"}}},
        ],
        "data_validations": [{"sqref": f"B{first}:B{last}", "type": "whole", "operator": "greaterThanOrEqual",
                              "formula1": "0", "show_error_message": True, "error": "Units are whole numbers"}],
        "charts": [{"type": "col", "title": "Revenue by month", "anchor": "F3", "series": [revenue]}],
    }
    notes: SheetDict = {
        "name": "Notes",
        "rows": [["Source"], ["Company site"]],
        "hyperlinks": [{"ref": "A2", "target": "https://example.com/sales", "display": "Company site"}],
        "protection": {"password": "report"},
    }
    chart_sheet: ChartSheetDict = {"name": "Units chart", "charts": [{"type": "line", "title": "Units by month", "series": [
        {**revenue, "title": "Units", "val": f"Sales!$B${first}:$B${last}"}]}]}
    return [sales, notes], [chart_sheet]


def main(path: pathlib.Path) -> None:
    sheets, chart_sheets = report_sheets()
    m.write_excel_turbo(str(path), sheets, chartsheets=chart_sheets, recalculate=True,
                        props={"title": "Sales report", "creator": "tavro example"})
    print(f"wrote {path}")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "report.xlsx"))
