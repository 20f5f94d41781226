"""Peak memory of reading a small workbook whose one long shared string is used by many cells:
1 MiB of text in one shared string, in 1,500 cells of one column (a file of a few kilobytes that
is 1.5 GB as plain text per cell). Each reader runs in a fresh process; its peak resident size
and time are printed side by side.

    .venv/bin/python bench/long_shared_string_memory.py [CELLS]
"""
import io
import pathlib
import subprocess
import sys
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
CACHE = ROOT / "bench" / ".cache"

READERS = {
    "tavro read_excel to_arrow": "import tavro; b = tavro.read_excel(p).load_sheet(0).to_arrow()",
    "tavro read_excel_turbo to_arrow": "import tavro; b = tavro.read_excel_turbo(p).load_sheet(0).to_arrow()",
    "openpyxl read_only rows": ("import openpyxl; wb = openpyxl.load_workbook(p, read_only=True); "
                                "rows = list(wb.worksheets[0].iter_rows(values_only=True))"),
    "pandas (openpyxl) read_excel": "import pandas; df = pandas.read_excel(p)",
}


def workbook(cells):
    text = "0123456789abcdef" * 65536
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    rows = '<row r="1"><c r="A1" t="s"><v>0</v></c></row>' + "".join(
        f'<row r="{r}"><c r="A{r}" t="s"><v>1</v></c></row>' for r in range(2, cells + 2))
    files = {
        "[Content_Types].xml": (
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>'),
        "_rels/.rels": ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                        f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/>'
                        "</Relationships>"),
        "xl/workbook.xml": (f'<workbook {ns} xmlns:r="{rel}"><sheets>'
                            '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        "xl/_rels/workbook.xml.rels": (
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/></Relationships>'),
        "xl/worksheets/sheet1.xml": f"<worksheet {ns}><sheetData>{rows}</sheetData></worksheet>",
        "xl/sharedStrings.xml": f'<sst {ns} count="{cells + 1}" uniqueCount="2"><si><t>t</t></si><si><t>{text}</t></si></sst>',
    }
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in files.items():
            z.writestr(name, body)
    return buf.getvalue()


def main():
    cells = int(sys.argv[1]) if len(sys.argv) > 1 else 1500
    CACHE.mkdir(parents=True, exist_ok=True)
    path = CACHE / f"long_shared_string_{cells}.xlsx"
    path.write_bytes(workbook(cells))
    print(f"{path.name}: {path.stat().st_size / 1024:.1f} KiB, {cells} cells of one 1 MiB shared string")
    for name, code in READERS.items():
        script = (f"import resource, sys; sys.path.insert(0, {str(ROOT / 'python')!r}); p = {str(path)!r}\n{code}\n"
                  "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)")
        start = time.perf_counter()
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
        took = time.perf_counter() - start
        if done.returncode != 0:
            print(f"  {name:34s} failed: {done.stderr.strip().splitlines()[-1] if done.stderr.strip() else done.returncode}")
            continue
        peak_mib = int(done.stdout.split()[-1]) / 1024
        print(f"  {name:34s} peak {peak_mib:8.1f} MiB  {took:6.2f} s")


if __name__ == "__main__":
    main()
