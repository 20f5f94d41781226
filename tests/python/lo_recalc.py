"""Recalculates workbooks in LibreOffice and prints the values of the cells asked for, as JSON.

Run by the system Python, which imports LibreOffice's bridge (a virtual environment does not):

    /usr/bin/python3 tests/python/lo_recalc.py CELLS_JSON BOOK.xlsx [BOOK.xlsx ...]

CELLS_JSON is a list of A1 cell names of the first sheet. The output maps each book to
{cell: value}: a number, a text, or "#ERR<code>" for LibreOffice's error code. Every book is
loaded, recalculated in full (calculateAll, as a user pressing Ctrl+Shift+F9) and closed
unsaved in one LibreOffice process started for the run.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue

FORMULA_RESULT_STRING = 2  # com.sun.star.sheet.FormulaResult.STRING


def main():
    cells = json.loads(sys.argv[1])
    books = sys.argv[2:]
    with tempfile.TemporaryDirectory() as profile:
        pipe = f"tavro_lo_{os.getpid()}"
        proc = subprocess.Popen(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--invisible",
                                 "--norestore", "--nologo", "--nodefault", f"--accept=pipe,name={pipe};urp;"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            local = uno.getComponentContext()
            resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
            ctx = None
            for _ in range(300):
                try:
                    ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
                    break
                except Exception:
                    time.sleep(0.1)
            if ctx is None:
                sys.exit("LibreOffice did not start")
            desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
            hidden = PropertyValue()
            hidden.Name, hidden.Value = "Hidden", True
            out = {}
            for book in books:
                doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(book)), "_blank", 0,
                                                   (hidden,))
                doc.calculateAll()
                sheet = doc.Sheets.getByIndex(0)
                values = {}
                for a1 in cells:
                    cell = sheet.getCellRangeByName(a1)
                    if cell.getError():
                        values[a1] = f"#ERR{cell.getError()}"
                    elif cell.FormulaResultType2 == FORMULA_RESULT_STRING:
                        values[a1] = cell.getString()
                    else:
                        values[a1] = cell.getValue()
                out[book] = values
                doc.close(True)
            json.dump(out, sys.stdout)
        finally:
            try:
                desktop.terminate()
            except Exception:
                pass
            proc.wait(timeout=30)


if __name__ == "__main__":
    main()
