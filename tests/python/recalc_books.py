"""Formula-heavy workbooks written by openpyxl and XlsxWriter, shared by the recalculation test
and the script that records LibreOffice's results for them. Every formula cell carries a wrong
cached value (STALE) where the writer allows one, so a value that was not recomputed shows."""
import io

import openpyxl
import xlsxwriter
from openpyxl.workbook.defined_name import DefinedName

STALE = 987654.0


def chain_book():
    """Running sums, comparisons, IF and SUM over a column, formulas above the cells they read."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for i in range(1, 61):
        ws[f"A{i}"] = (i * 7) % 23 - 5
        ws[f"B{i}"] = f"=A{i}*2" if i == 1 else f"=B{i - 1}+A{i}"
        ws[f"C{i}"] = f'=IF(B{i}>40,"big",IF(B{i}<0,"negative","small"))'
        ws[f"D{i}"] = f"=A{i}>=B{i}/10"
        ws[f"E{i}"] = f"=MAX(A{i},0)-MIN(A{i},0)+IF(A{i}<0,-A{i},A{i})"
    ws["G1"] = "=SUM(B1:B60)"
    ws["G2"] = "=G3*2"  # reads a formula further down
    ws["G3"] = "=AVERAGE(A1:A60)+COUNT(A:A)"
    ws["G4"] = "=IF(G3>60,\"high\",\"low\")&\" \"&G7"
    ws["G5"] = "=Z99"  # an empty cell
    ws["G6"] = "=Z99&\"\""
    ws["G7"] = "=IFERROR(1/(A1-A1),-1)"
    ws["G8"] = "=SUM(A1:A10)*2-SUM(A11:A20,G7)"
    ws["G9"] = "=G1/8-2.5^2"
    ws["G10"] = '=COUNTIF(C1:C60,"big")+SUMIF(A1:A60,">5")'
    ws["G11"] = "=AND(G1>0,NOT(G5))"
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def sheets_book():
    """References across sheets (quoted names too) and a sheet-scoped and a workbook-wide name."""
    wb = openpyxl.Workbook()
    a = wb.active
    a.title = "Inputs"
    b = wb.create_sheet("My Calc")
    c = wb.create_sheet("Out")
    for i in range(1, 11):
        a[f"A{i}"] = i * 1.5
        a[f"B{i}"] = f"=A{i}^2"
        b[f"A{i}"] = f"=Inputs!B{i}-'My Calc'!B{i}"
        b[f"B{i}"] = i
    c["A1"] = "=SUM('My Calc'!A1:A10)"
    c["A2"] = "=SUM(Inputs!B:B)/rate"
    c["A3"] = "=A1+A2*2"
    c["A4"] = "=scale*10"
    c["A5"] = "=MAX(Inputs!A1:A10)*MIN('My Calc'!B1:B10)"
    a["D1"] = 4
    c["D1"] = 0.5
    wb.defined_names["rate"] = DefinedName("rate", attr_text="Inputs!$D$1")
    c.defined_names["scale"] = DefinedName("scale", attr_text="Out!$D$1")
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def xlsxwriter_book():
    """XlsxWriter with stale cached values in every formula cell, numbers and text mixed."""
    out = io.BytesIO()
    wb = xlsxwriter.Workbook(out, {"in_memory": True})
    ws = wb.add_worksheet("Sheet1")
    words = ["pear", "apple", "fig", "plum"]
    for i in range(40):
        ws.write_number(i, 0, (i * 13) % 17)
        ws.write_string(i, 1, words[i % 4])
        ws.write_formula(i, 2, f"=A{i + 1}*3-IF(B{i + 1}=\"fig\",10,0)", None, STALE)
        ws.write_formula(i, 3, f"=D{i}+C{i + 1}" if i else "=C1", None, STALE)
        ws.write_formula(i, 4, f"=B{i + 1}&\"-\"&IF(B{i + 1}>\"g\",A{i + 1},-A{i + 1})", None, STALE)
    ws.write_formula("G1", "=D40/COUNT(A1:A40)", None, STALE)
    ws.write_formula("G2", '=COUNTIFS(B1:B40,"p*",A1:A40,">3")', None, STALE)
    ws.write_formula("G3", '=AVERAGEIF(B1:B40,"apple",A1:A40)', None, STALE)
    ws.write_formula("G4", '=SUMIF(A1:A40,">8")+COUNTIF(C1:C40,"<0")', None, STALE)
    ws.write_formula("G5", "=IF(G1>G3,G1,G3)", None, STALE)
    ws.write_formula("G6", "=G7+1", None, STALE)
    ws.write_formula("G7", "=1/0", None, STALE)
    ws.write_formula("G8", "=ISERROR(G7)", None, STALE)
    wb.close()
    return out.getvalue()


BOOKS = {"chain": chain_book, "sheets": sheets_book, "xlsxwriter": xlsxwriter_book}


def defined_names(data):
    """[(name, formula, local sheet index or None)] as openpyxl reads them from the package."""
    wb = openpyxl.load_workbook(io.BytesIO(data))
    names = [(n, d.attr_text, None) for n, d in wb.defined_names.items()]
    for i, ws in enumerate(wb.worksheets):
        names += [(n, d.attr_text, i) for n, d in ws.defined_names.items()]
    return names


def formula_cells(data):
    """{(sheet name, A1)} of every formula cell."""
    wb = openpyxl.load_workbook(io.BytesIO(data))
    return {(ws.title, c.coordinate) for ws in wb.worksheets for row in ws.iter_rows() for c in row
            if c.data_type == "f"}
