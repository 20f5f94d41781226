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


def arrays_book():
    """openpyxl's array formulas over ranges, a dynamic array result, a cycle and a cell reading
    it (openpyxl writes no cached values: the cycle's cells stay without one)."""
    from openpyxl.worksheet.formula import ArrayFormula
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Arr"
    for i in range(1, 5):
        ws[f"A{i}"] = i * 1.5
    ws["B1"] = ArrayFormula("B1:B4", "=A1:A4*2")
    ws["D1"] = ArrayFormula("D1:G1", "=TRANSPOSE(A1:A4)")
    ws["A6"] = "=SUM(B1:B4)+G1"
    ws["A7"] = "=B8+1"
    ws["B8"] = "=A7+1"
    ws["C8"] = "=A7*2"
    ws["A9"] = "=MMULT(A1:A4,D1:G1)"  # 4 x 4, into A9:D12
    ws["F9"] = "=SUM(A1:A4)"
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def opaque_book():
    """Every function whose references show only when it runs, names holding constants, formulas
    and ranges, 3-D references, FORMULATEXT, LET and the lambda helpers, each formula carrying
    the stale value and several reading formulas placed after them in key order."""
    out = io.BytesIO()
    wb = xlsxwriter.Workbook(out, {"in_memory": True, "use_future_functions": True})
    ws = wb.add_worksheet("Data")
    for i in range(6):
        ws.write_number(i, 0, [4, 9, 3, 7, 1, 6][i])
        ws.write_formula(i, 6, f"=A{i + 1}*3", None, STALE)  # G: formulas the opaque ones read
    ws.write_string("C1", "pear")
    opaque = [
        "=INDEX(G1:G6,3)+1",
        "=OFFSET(G1,4,0)*2",
        '=INDIRECT("G"&2)+E4',
        '=SUM(INDIRECT("G1:G"&A3))',
        "=INDIRECT(ADDRESS(6,7))",
        "=RANK(G4,G1:G6)",
        '=TYPE(G1)+TYPE(C1)+TYPE(C2)*10',
        "=ISREF(G1)",
        "=SUM(G1:INDEX(G1:G6,A3))",
        "=SUM(OFFSET(G1,1,0,3,1))",
        '=INDIRECT("E12")+1',  # reads a formula evaluated after it
        "=G1*5",
        "=E11*2",  # reads the formula above, which is stale on the first pass
        "=rate*100",
        "=growth+1",
        "=SUM(span)",
        "=SUM(OFFSET(span,1,0,2,1))",
        '=SUM(INDIRECT("span"))',
        "=FORMULATEXT(E2)",
        "=SUMPRODUCT(--(G1:G6>10))",
        "=G1:G6*2",  # a plain formula as saved: the row's own cell
        "=LET(x,G1,y,G2,x*y+1)",
        "=SUM(MAP(G1:G3,LAMBDA(v,v+1)))",
        "=REDUCE(0,G1:G6,LAMBDA(a,b,a+b))",
        "=SUM(SCAN(0,G1:G3,LAMBDA(a,b,a+b)))",
        "=SUM(BYROW(A1:A3,LAMBDA(r,r*2)))",
        "=SUM(BYCOL(G1:G2,LAMBDA(c,MAX(c))))",
        "=local*2",
    ]
    for i, f in enumerate(opaque):
        ws.write_formula(i, 4, f, None, STALE)
    for name in ("Jan", "Feb", "Mar"):
        m = wb.add_worksheet(name)
        m.write_column(0, 1, [len(name), len(name) * 2 + ord(name[0]) % 7, 5])
    s = wb.add_worksheet("Sum")
    for i, f in enumerate(["=SUM(Jan:Mar!B2)", "=AVERAGE(Jan:Mar!B1:B2)", "=COUNT(Jan:Mar!B1:B3)",
                           "=MAX(Jan:Mar!B1:B3)", "=MIN(Jan:Mar!B2:B3)", "=PRODUCT(Jan:Mar!B2)",
                           "=STDEV(Jan:Mar!B1:B3)", "=VAR(Jan:Mar!B1:B2)", "=COUNTA(Jan:Mar!A1:B3)",
                           "=SUM(Jan:Mar!B1:B3)-Data!E16"]):
        s.write_formula(i, 0, f, None, STALE)
    wb.define_name("rate", "=0.05")
    wb.define_name("growth", "=Data!$A$1*2+rate")
    wb.define_name("span", "=Data!$A$1:$A$6")
    wb.define_name("Data!local", "=Data!$A$2")
    wb.close()
    return out.getvalue()


def file_tables_book():
    """A table part written by openpyxl: a header row, a calculated column and a totals row, and
    formulas outside the table over its sections, columns and spans."""
    from openpyxl.worksheet.table import Table, TableColumn
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    ws.append(["Region", "Q1", "Q2", "Q3", "Sum"])
    for i, region in enumerate("abcd", start=1):
        ws.append([region, i, 10 * i, 100 * i, "=Sales[[#This Row],[Q1]]+Sales[[#This Row],[Q2]]"])
    ws.append(["Total", "=SUBTOTAL(109,Sales[Q1])", "=SUBTOTAL(109,Sales[Q2])", "=SUBTOTAL(109,Sales[Q3])",
               "=SUBTOTAL(109,Sales[Sum])"])
    outside = ["=SUM(Sales[Q1])", "=ROWS(Sales[#All])", "=ROWS(Sales[#Data])", "=SUM(Sales[[#Totals],[Q1]])",
               "=SUM(Sales[[#Totals],[Q1]:[Q3]])", "=SUM(Sales[[Q1]:[Q3]])", "=COUNTA(Sales[#Headers])",
               "=SUM(Sales[[#Data],[#Totals],[Q2]])", "=SUM(Sales[Sum])", "=Sales[[#Totals],[Sum]]"]
    for r, f in enumerate(outside, start=1):
        ws.cell(r, 7, f)
    t = Table(displayName="Sales", ref="A1:E6", totalsRowCount=1)
    t.tableColumns = [TableColumn(id=i, name=n) for i, n in enumerate(["Region", "Q1", "Q2", "Q3", "Sum"], start=1)]
    ws.add_table(t)
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


BOOKS = {"chain": chain_book, "sheets": sheets_book, "xlsxwriter": xlsxwriter_book, "arrays": arrays_book,
         "opaque": opaque_book, "file_tables": file_tables_book}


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


# Workbooks given to our own write API: (sheets, keyword arguments). Every formula carries the
# stale cached value. The oracle records LibreOffice's values for the package written without
# recalculation; the test recalculates while writing and reads the result back with openpyxl.

def stale(text):
    return {"formula": text, "cached": STALE}


def api_chain_book():
    """A 300-cell running chain, cross-sheet references both ways, whole columns, a sheet-scoped
    name shadowing a workbook-wide one, lookups, empty references, errors."""
    words = ["pear", "apple", "fig", "plum", "banana"]
    n = 300
    inputs = {"name": "Inputs",
              "rows": [[(i * 37) % 101 / 4 - 3, words[i % 5]] for i in range(n)],
              "formulas": {(i, 2): stale("=A1" if i == 0 else f"=C{i}+A{i + 1}") for i in range(n)}}
    inputs["formulas"].update({(i, 3): stale(f"=IF(C{i + 1}>100,\"high\",IF(C{i + 1}<0,\"neg\",\"mid\"))")
                               for i in range(0, n, 7)})
    calc = {"name": "Calc Sheet", "rows": [[None, 2.5]], "formulas": {
        (0, 0): stale("=SUM(Inputs!A:A)"),
        (1, 0): stale('=COUNTIF(Inputs!B:B,"p*")+COUNTIF(Inputs!D:D,"high")'),
        (2, 0): stale(f"=Inputs!C{n}/rate"),
        (3, 0): stale("=scale*A1"),  # the sheet's own scale, not the workbook's
        (4, 0): stale(f"=SUMPRODUCT(Inputs!A1:A{n},Inputs!A1:A{n})"),
        (5, 0): stale(f'=VLOOKUP("fig",Inputs!B1:C{n},2,FALSE)'),
        (6, 0): stale(f'=VLOOKUP("kiwi",Inputs!B1:C{n},2,FALSE)'),
        (7, 0): stale("=A9*2"),  # reads a formula further down
        (8, 0): stale("=MAX(Inputs!C:C)-MIN(Inputs!C:C)"),
        (9, 0): stale("=Z99"),  # an empty cell
        (10, 0): stale('=Z99&""'),
        (11, 0): stale("=Out!B1+1"),  # a sheet further on
        (12, 0): stale("=AVERAGE(Inputs!A:A)*COUNTA(Inputs!B:B)"),
    }}
    out = {"name": "Out", "formulas": {
        (0, 1): stale("=SUM('Calc Sheet'!A1:A3)"),
        (1, 1): stale("=IFERROR('Calc Sheet'!A7,\"missing\")"),
        (2, 1): stale("=AND(B1>0,'Calc Sheet'!A10=0)"),
        (3, 1): stale("=1/0"),
        (4, 1): stale("=ISERROR(B4)"),
        (5, 1): stale("=scale*10"),  # the workbook's scale
        (6, 1): stale("=ROUND(STDEV(Inputs!A:A),6)&\" / \"&MEDIAN(Inputs!C:C)"),
    }}
    names = [{"name": "rate", "value": "Inputs!$A$3"},
             {"name": "scale", "value": "Inputs!$A$2"},
             {"name": "scale", "value": "'Calc Sheet'!$B$1", "local_sheet_id": 1}]
    return [inputs, calc, out], {"defined_names": names}


def api_arrays_book():
    """Array formulas over a range of cells (the values land in every cell of the range) and
    formulas reading those cells; one array result whose range is blocked."""
    sheet = {"name": "Arr", "rows": [[1], [2], [3], [4]] + [[None]] * 6 + [[None, None, None, None, None, "taken"]],
             "formulas": {
                 (0, 1): {"formula": "=A1:A4*2", "cached": STALE, "kind": "array", "ref": "B1:B4"},
                 (0, 3): {"formula": "=TRANSPOSE(A1:A4)", "cached": STALE, "kind": "array", "ref": "D1:G1"},
                 (5, 0): stale("=SUM(B1:B4)"),
                 (6, 0): stale("=B3+F1"),
                 (7, 0): stale("=SUMPRODUCT((A1:A4>2)*A1:A4)"),
                 (8, 0): stale("=COUNT(D1:G1)+SUM(B:B)"),
                 (9, 5): stale("=A1:A4*10"),  # would spill into F10:F13, F11 is taken
             }}
    return [sheet], {}


def api_cycles_book():
    """A two-cell cycle and a cell reading it, a self reference, references to sheets that do
    not exist, and ordinary formulas beside them."""
    sheet = {"name": "Cyc", "rows": [[None, None, None, 5]], "formulas": {
        (0, 0): stale("=B1+1"), (0, 1): stale("=A1+1"), (0, 2): stale("=A1*2"),
        (1, 0): stale("=A2+1"),
        (2, 0): stale("=Nosuch!A1"), (3, 0): stale("=SUM(Gone!A1:A3)+1"),
        (4, 0): stale("=D1*2"), (5, 0): stale("=A5+D1"),
    }}
    return [sheet], {}


def api_tables_book():
    """A table with a calculated column, totals beside it over its columns, sections and spans,
    and a formula reading through OFFSET into the table, every formula with the stale value."""
    rows = [["Region", "Q1", "Q2", "Q3", "Total"]] + [[r, i + 1, (i + 1) * 10, (i + 1) * 100] for i, r in enumerate("abcde")]
    formulas = {(i, 4): stale("=SUM(Sales[[#This Row],[Q1]:[Q3]])") for i in range(1, 6)}
    formulas.update({
        (0, 6): stale("=SUM(Sales[Q1])"),
        (1, 6): stale("=SUM(Sales[[Q1]:[Q3]])"),
        (2, 6): stale("=COUNTA(Sales[#All])"),
        (3, 6): stale("=SUM(Sales[Total])/ROWS(Sales)"),
        (4, 6): stale("=COUNTA(Sales[#Headers])"),
        (5, 6): stale("=SUMPRODUCT(Sales[Q1],Sales[Q2])"),
        (6, 6): stale('=INDEX(Sales[Total],MATCH("c",Sales[Region],0))'),
        (7, 6): stale("=SUM(OFFSET(Sales[[#Headers],[Q2]],1,0,5,1))"),
        (8, 6): stale("=MAX(Sales[Q3])-MIN(Sales[Q1])"),
    })
    return [{"name": "T", "rows": rows, "formulas": formulas, "tables": [{"name": "Sales", "ref": "A1:E6"}]}], {}


API_BOOKS = {"api_chain": api_chain_book, "api_arrays": api_arrays_book, "api_cycles": api_cycles_book,
             "api_tables": api_tables_book}

# Cells besides the formula cells whose values are compared: the cells an array formula fills.
EXTRA_CELLS = {
    "api_arrays": ["Arr!B2", "Arr!B3", "Arr!B4", "Arr!E1", "Arr!F1", "Arr!G1"],
    "arrays": ["Arr!B2", "Arr!B3", "Arr!B4", "Arr!E1", "Arr!F1", "Arr!G1", "Arr!A10", "Arr!D12"],
}


def api_package(name, recalculate=False):
    import tavro
    sheets, options = API_BOOKS[name]()
    return tavro.write_excel_turbo_bytes(sheets, recalculate=recalculate, **options)
