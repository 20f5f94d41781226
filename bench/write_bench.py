"""Writer benchmark, run by hand (never in CI): `python bench/write_bench.py`.

Two workloads, each written by every writer in a fresh child process (wall time of the write and
the child's peak RSS, from one run, side by side):
  - cells   1,000,000 cells: 250,000 rows x 4 columns (numbers, 50 repeated strings, unique
            strings, dates)
  - report  a styled 100,000-row report: bold filled header, 6 columns (two repeated texts, an
            integer, a price with a number format, a date with a date format, a formula)
  - sheets  the cells workload spread over 8 sheets (tavro renders sheets in parallel)
  - table   a 1,000,000 x 10 data frame (4 float, 3 integer, 3 text columns), built in the child
            before the clock starts, written by its own writers:
              tavro polars / tavro arrow   write_excel_turbo with `columns` set to the polars
                                           DataFrame / the pyarrow Table (read through the Arrow
                                           PyCapsule interface, no Python object per value)
              polars                       polars.DataFrame.write_excel (XlsxWriter underneath)
              pandas openpyxl / pandas xlsxwriter   pandas.DataFrame.to_excel with either engine
            ratios are against tavro arrow

Writers:
  - tavro memory / tavro stream   the package writer in memory (sheets on the worker pool) and
                                  streamed, through the test hook (_tavro_testhooks.write_book_timed),
                                  which first converts the Python description into the write model;
                                  "writer" is the writer alone, "total" includes that conversion.
  - tavro memory sst / tavro stream sst   the same with every text in the shared-strings table
                                  (string_mode "shared"; cells and sheets workloads only)
  - tavro api / tavro api stream  the public functions write_excel_turbo and
                                  write_excel_turbo_stream on sheet dicts: `rows`, and for the report
                                  `formulas`, `cell_styles`, `col_dims` and `freeze_panes` too;
                                  "writer" is the package writer's own time (its debug log record),
                                  the rest of "total" converting the Python values; a single large
                                  sheet of `rows` (the cells workload, in memory) is rendered and
                                  compressed on the pool while its values are converted, so there
                                  "writer" is only what is left once the conversion ends
  - xlsxwriter / xlsxwriter cm    XlsxWriter (Python), default and constant_memory
  - libxlsxwriter / libxlsxwriter cm   the C library XlsxWriter was ported to (Debian's
                                  libxlsxwriter-dev, installed by `scripts/setup.sh bench`), default
                                  and constant_memory, from bench/lxw_peer.c, which this script
                                  compiles; skipped with a note when the library is missing
  - openpyxl wo                   openpyxl write-only mode

Environment: BENCH_ROWS_SCALE (default 1.0) scales both workloads; BENCH_SKIP=name,name skips
writers; BENCH_KINDS=cells,table runs only the workloads named. Stream memory is also measured at a quarter of the rows, to show how it scales.
What the writers add to memory beyond their input, at 62,500 to 4,000,000 rows, is measured by
build/tavro_stream_memory (bench/stream_memory.cpp). The cells workload's package writer is then
timed by stage (build/tavro_write_stages, bench/write_stages.cpp; BENCH_SKIP=stages leaves it out):
rendering, compressing alone on one thread and on the pool (the compression floor), the whole
package and what it spends beyond rendering and that floor.
"""
import datetime
import json
import logging
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCALE = float(os.environ.get("BENCH_ROWS_SCALE", "1.0"))
CELL_ROWS = int(250_000 * SCALE)
REPORT_ROWS = int(100_000 * SCALE)
TABLE_ROWS = int(1_000_000 * SCALE)
BASE_DATE = datetime.date(2000, 1, 1)
REGIONS = ["north", "south", "east", "west"]
PRODUCTS = [f"product {i}" for i in range(40)]


def cells_rows(n):
    yield ["number", "category", "id", "when"]
    for r in range(n):
        yield [r * 1.5, f"cat{r % 50}", f"id-{r}", BASE_DATE + datetime.timedelta(days=r % 3650)]


def report_rows(n):
    for r in range(n):
        row = r + 2
        yield [REGIONS[r % 4], PRODUCTS[r % 40], r % 97 + 1, (r % 1000) / 8 + 0.99,
               BASE_DATE + datetime.timedelta(days=r % 3650), f"=C{row}*D{row}"]


REPORT_HEADER = ["region", "product", "qty", "price", "date", "total"]


# ---- tavro (through the test hook) ------------------------------------------------------------

SHEETS = 8


def sheet_parts(kind, rows):
    """(sheet name, row count) of the cells and sheets workloads."""
    if kind == "cells":
        return [("Data", rows)]
    return [(f"Data{i + 1}", rows // SHEETS) for i in range(SHEETS)]


def tavro_book(kind, rows, string_mode="auto"):
    if kind in ("cells", "sheets"):
        sheets = []
        for name, n in sheet_parts(kind, rows):
            cells = [(r + 1, c + 1, v) for r, row in enumerate(cells_rows(n)) for c, v in enumerate(row)]
            sheets.append({"name": name, "cells": cells})
        return {"sheets": sheets, "string_mode": string_mode}
    header = {"font": {"bold": True}, "fill": {"pattern": "solid", "fg": "FFDDEBF7"}}
    styles = [None, None, None, {"num_fmt": "#,##0.00"}, {"num_fmt": "yyyy-mm-dd"}, {"num_fmt": "#,##0.00"}]
    cells = [(1, c + 1, v, header) for c, v in enumerate(REPORT_HEADER)]
    for r, row in enumerate(report_rows(rows)):
        for c, v in enumerate(row):
            if c == 5:
                v = {"f": v}
            cells.append((r + 2, c + 1, v, styles[c]))
    return {"sheets": [{"name": "Report", "cells": cells, "cols": [(1, 2, 14.0), (5, 5, 12.0)], "freeze": "A2"}],
            "string_mode": "shared"}


def run_tavro(kind, rows, out, streamed, string_mode="auto"):
    sys.path.insert(0, str(ROOT / "python"))
    import _tavro_testhooks as hooks
    book = tavro_book(kind, rows, string_mode)
    start = time.perf_counter()
    writer = hooks.write_book_timed(book, out, streamed)
    return time.perf_counter() - start, writer


def api_sheets(kind, rows):
    if kind != "report":
        return [{"name": name, "rows": [list(r) for r in cells_rows(n)]} for name, n in sheet_parts(kind, rows)]
    # The report as a user of the public API writes it: values by row, the formulas and the cell
    # styles keyed by 0-based (row, col), each style one dict shared by its cells.
    header = {"font": {"bold": True}, "fill": {"pattern": "solid", "fg": "FFDDEBF7"}}
    money, day = {"num_fmt": "#,##0.00"}, {"num_fmt": "yyyy-mm-dd"}
    values, formulas, styles = [list(REPORT_HEADER)], {}, {(0, c): header for c in range(6)}
    for r, row in enumerate(report_rows(rows), start=1):
        values.append(row[:5])
        formulas[(r, 5)] = row[5]
        styles[(r, 3)], styles[(r, 4)], styles[(r, 5)] = money, day, money
    return [{"name": "Report", "rows": values, "formulas": formulas, "cell_styles": styles, "freeze_panes": "A2",
             "col_dims": [{"min": 1, "max": 2, "width": 14.0}, {"min": 5, "max": 5, "width": 12.0}]}]


class WriterStage(logging.Handler):
    """The package writer's own time, from the stage record it logs at debug level when it ends
    ("write file PATH: 12.3 ms"): what the public function spends after converting the Python
    values into its model."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.secs = None

    def emit(self, record):
        head, _, ms = record.getMessage().rpartition(": ")
        if head.startswith("write file ") and ms.endswith(" ms"):
            self.secs = float(ms[:-3]) / 1000


def run_tavro_api(kind, rows, out, streamed):
    sys.path.insert(0, str(ROOT / "python"))
    import tavro._tavro as m
    sheets = api_sheets(kind, rows)
    write = m.write_excel_turbo_stream if streamed else m.write_excel_turbo
    stage = WriterStage()
    logger = logging.getLogger("tavro")
    logger.setLevel(logging.DEBUG)
    logger.addHandler(stage)
    start = time.perf_counter()
    write(out, sheets, string_mode="shared" if kind == "report" else "auto")
    return time.perf_counter() - start, stage.secs


API_WRITERS = {"tavro api", "tavro api stream"}
API_KINDS = {"cells", "sheets", "report"}
SST_WRITERS = {"tavro memory sst", "tavro stream sst"}
SST_KINDS = {"cells", "sheets"}  # the report is written in shared mode anyway


# ---- peers -------------------------------------------------------------------------------------

def run_xlsxwriter(kind, rows, out, constant_memory):
    import xlsxwriter
    start = time.perf_counter()
    wb = xlsxwriter.Workbook(out, {"constant_memory": constant_memory})
    date_fmt = wb.add_format({"num_format": "mm-dd-yy"})
    if kind in ("cells", "sheets"):
        for name, n in sheet_parts(kind, rows):
            ws = wb.add_worksheet(name)
            for r, row in enumerate(cells_rows(n)):
                if r == 0:
                    ws.write_row(0, 0, row)
                    continue
                ws.write_number(r, 0, row[0])
                ws.write_string(r, 1, row[1])
                ws.write_string(r, 2, row[2])
                ws.write_datetime(r, 3, datetime.datetime.combine(row[3], datetime.time()), date_fmt)
    else:
        ws = wb.add_worksheet("Report")
        header = wb.add_format({"bold": True, "bg_color": "#DDEBF7"})
        money = wb.add_format({"num_format": "#,##0.00"})
        day = wb.add_format({"num_format": "yyyy-mm-dd"})
        ws.set_column(0, 1, 14)
        ws.set_column(4, 4, 12)
        ws.freeze_panes(1, 0)
        ws.write_row(0, 0, REPORT_HEADER, header)
        for r, row in enumerate(report_rows(rows), start=1):
            ws.write_string(r, 0, row[0])
            ws.write_string(r, 1, row[1])
            ws.write_number(r, 2, row[2])
            ws.write_number(r, 3, row[3], money)
            ws.write_datetime(r, 4, datetime.datetime.combine(row[4], datetime.time()), day)
            ws.write_formula(r, 5, row[5], money)
    wb.close()
    return time.perf_counter() - start, None


def run_openpyxl(kind, rows, out):
    import openpyxl
    from openpyxl.cell import WriteOnlyCell
    from openpyxl.styles import Font, PatternFill
    start = time.perf_counter()
    wb = openpyxl.Workbook(write_only=True)
    if kind in ("cells", "sheets"):
        for name, n in sheet_parts(kind, rows):
            ws = wb.create_sheet(name)
            for row in cells_rows(n):
                ws.append(row)
    else:
        ws = wb.create_sheet("Report")
        ws.column_dimensions["A"].width = 14
        ws.column_dimensions["B"].width = 14
        ws.freeze_panes = "A2"
        font, fill = Font(bold=True), PatternFill("solid", fgColor="DDEBF7")
        head = []
        for v in REPORT_HEADER:
            c = WriteOnlyCell(ws, v)
            c.font, c.fill = font, fill
            head.append(c)
        ws.append(head)
        for row in report_rows(rows):
            price = WriteOnlyCell(ws, row[3])
            price.number_format = "#,##0.00"
            day = WriteOnlyCell(ws, row[4])
            day.number_format = "yyyy-mm-dd"
            total = WriteOnlyCell(ws, row[5])
            total.number_format = "#,##0.00"
            ws.append([row[0], row[1], row[2], price, day, total])
    wb.save(out)
    return time.perf_counter() - start, None


# ---- the table workload ------------------------------------------------------------------------

def table_frame(rows):
    import numpy as np
    import polars as pl
    rng = np.random.default_rng(7)
    cols = {f"f{i}": rng.random(rows) * 1000 for i in range(4)}
    cols |= {f"i{i}": rng.integers(0, 1_000_000, rows) for i in range(3)}
    words = np.array([f"word {k}" for k in range(1000)])
    cols |= {f"s{i}": words[rng.integers(0, 1000, rows)] for i in range(3)}
    return pl.DataFrame(cols)


def run_table(how, rows, out):
    frame = table_frame(rows)
    if how in ("tavro polars", "tavro arrow"):
        sys.path.insert(0, str(ROOT / "python"))
        import tavro._tavro as m
        data = frame if how == "tavro polars" else frame.to_arrow()
        start = time.perf_counter()
        m.write_excel_turbo(out, [{"name": "Data", "columns": data}], string_mode="auto")
        return time.perf_counter() - start, None
    if how == "polars":
        start = time.perf_counter()
        frame.write_excel(out, worksheet="Data", autofit=False)
        return time.perf_counter() - start, None
    pdf = frame.to_pandas()
    start = time.perf_counter()
    pdf.to_excel(out, sheet_name="Data", index=False, engine=how.split()[1])
    return time.perf_counter() - start, None


TABLE_WRITERS = ("tavro arrow", "tavro polars", "polars", "pandas openpyxl", "pandas xlsxwriter")


WRITERS = {
    "tavro memory": lambda k, n, o: run_tavro(k, n, o, False),
    "tavro stream": lambda k, n, o: run_tavro(k, n, o, True),
    "tavro memory sst": lambda k, n, o: run_tavro(k, n, o, False, "shared"),
    "tavro stream sst": lambda k, n, o: run_tavro(k, n, o, True, "shared"),
    "tavro api": lambda k, n, o: run_tavro_api(k, n, o, False),
    "tavro api stream": lambda k, n, o: run_tavro_api(k, n, o, True),
    "xlsxwriter": lambda k, n, o: run_xlsxwriter(k, n, o, False),
    "xlsxwriter cm": lambda k, n, o: run_xlsxwriter(k, n, o, True),
    "openpyxl wo": run_openpyxl,
    "libxlsxwriter": None,  # a C program, run by measure()
    "libxlsxwriter cm": None,
    **{name: (lambda name: lambda k, n, o: run_table(name, n, o))(name) for name in TABLE_WRITERS},
}


def child(name, kind, rows, out):
    total, writer = WRITERS[name](kind, rows, out)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"total": total, "writer": writer, "peak_kb": peak, "size": os.path.getsize(out)}))


LXW_WRITERS = {"libxlsxwriter", "libxlsxwriter cm"}


def build_lxw_peer(folder):
    """The C peer's path, or None (with the reason printed) when it cannot be built."""
    exe = str(pathlib.Path(folder) / "lxw_peer")
    try:
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "xlsxwriter"], capture_output=True,
                               text=True, check=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", exe, str(ROOT / "bench" / "lxw_peer.c"), *flags], check=True,
                       capture_output=True, text=True)
    except (OSError, subprocess.CalledProcessError) as e:
        detail = getattr(e, "stderr", "") or str(e)
        print(f"libxlsxwriter skipped: cannot build bench/lxw_peer.c ({detail.strip().splitlines()[-1] if detail.strip() else e}); "
              "`scripts/setup.sh bench` installs libxlsxwriter-dev")
        return None
    return exe


def measure(name, kind, rows, folder, lxw_peer=None):
    out = str(pathlib.Path(folder) / f"{name.replace(' ', '_')}_{kind}.xlsx")
    if name in LXW_WRITERS:
        command = [lxw_peer, kind, str(rows), out, "1" if name.endswith(" cm") else "0"]
    else:
        command = [sys.executable, __file__, "--child", name, kind, str(rows), out]
    proc = subprocess.run(command, capture_output=True, text=True)
    if proc.returncode != 0:
        return {"error": proc.stderr.strip().splitlines()[-1] if proc.stderr.strip() else "failed"}
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    skip = set(filter(None, os.environ.get("BENCH_SKIP", "").split(",")))
    kinds = set(filter(None, os.environ.get("BENCH_KINDS", "").split(",")))
    print(f"{os.cpu_count()} CPUs; rows: cells {CELL_ROWS:,} x 4, report {REPORT_ROWS:,} x 6, "
          f"table {TABLE_ROWS:,} x 10")
    with tempfile.TemporaryDirectory() as folder:
        lxw_peer = None if LXW_WRITERS <= skip else build_lxw_peer(folder)
        if lxw_peer is None:
            skip |= LXW_WRITERS
        for kind, rows in (("cells", CELL_ROWS), ("report", REPORT_ROWS), ("sheets", CELL_ROWS),
                           ("table", TABLE_ROWS)):
            if kinds and kind not in kinds:
                continue
            results = {name: measure(name, kind, rows, folder, lxw_peer) for name in WRITERS
                       if name not in skip and (name not in API_WRITERS or kind in API_KINDS)
                       and (name not in SST_WRITERS or kind in SST_KINDS)
                       and (name in TABLE_WRITERS) == (kind == "table")}
            # Ratios against what a user calls: the public function, in memory and streamed.
            bases = [("tavro arrow", "/ tavro arrow")] if kind == "table" else \
                [("tavro api", "/ tavro api"), ("tavro api stream", "/ api stream")]
            bases = [(results.get(b, {}).get("total"), title) for b, title in bases]
            print(f"\n{kind}: {'writer':<17}{'total s':>9}{'writer s':>10}{'peak MiB':>10}{'size MiB':>10}"
                  + "".join(f"{title:>15}" for _, title in bases))
            for name, r in results.items():
                if "error" in r:
                    print(f"{'':8}{name:<17} error: {r['error']}")
                    continue
                ratios = "".join(f"{r['total'] / b:>15.1f}" if b else f"{'-':>15}" for b, _ in bases)
                w = f"{r['writer']:.2f}" if r["writer"] is not None else "-"
                print(f"{'':8}{name:<17}{r['total']:>9.2f}{w:>10}{r['peak_kb'] / 1024:>10.0f}"
                      f"{r['size'] / 2**20:>10.1f}{ratios}")
        if "tavro stream" not in skip:
            quarter = measure("tavro stream", "cells", CELL_ROWS // 4, folder)
            full = measure("tavro stream", "cells", CELL_ROWS, folder)
            if "error" not in quarter and "error" not in full:
                print(f"\ntavro stream peak RSS: {quarter['peak_kb'] / 1024:.0f} MiB at {CELL_ROWS // 4:,} rows, "
                      f"{full['peak_kb'] / 1024:.0f} MiB at {CELL_ROWS:,} rows (the hook holds the whole Python "
                      "description and the model; the writer's own buffers hold one row and a few 1 MiB pieces per pool "
                      "thread of the entry being compressed)")

        stages = ROOT / "build" / "tavro_write_stages"
        if "stages" not in skip and (not kinds or "cells" in kinds) and stages.exists():
            # Where the package writer's time goes on the cells workload: rendering the sheet XML
            # on the pool, compressing it (one thread, and on the pool: the compression floor).
            print("\ncells, the package writer by stage (build/tavro_write_stages, median of 3):")
            print(subprocess.run([str(stages), str(CELL_ROWS), "3"], capture_output=True, text=True).stdout.rstrip())


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    else:
        main()
