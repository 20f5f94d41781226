"""Demo: what the module registers, then one sheet of a sample workbook read with the fast reader."""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
try:  # the installed package, else the development build of this checkout
    import tavro._tavro as m
except ImportError:
    sys.path.insert(0, str(ROOT / "python"))
    import tavro._tavro as m

print(f"tavro._tavro {m.__version__}")
for name in m.__all__:
    obj = getattr(m, name)
    if isinstance(obj, type) and issubclass(obj, BaseException):
        kind = "exception"
    elif isinstance(obj, type):
        kind = "class"
    elif callable(obj):
        kind = "function"
    else:
        kind = type(obj).__name__
    sig = getattr(obj, "__text_signature__", None) or ""
    print(f"  {kind:9} {name}{sig}")

sample = ROOT / "tests" / "fixtures" / "multiformat" / "types.xlsx"
reader = m.read_excel_turbo(str(sample))
print(f"\n{reader}: sheets {reader.sheet_names}")
sheet = reader.load_sheet(0, features=["formulas"])
print(sheet)
for row in sheet.to_arrow().slice(0, 8).to_pylist():
    print(row)
print("\nerror cells:", sheet.cell_errors().to_pydict())
formulas = sheet.formulas()
assert formulas is not None  # requested above
print(f"formulas: {formulas.num_rows}, first: {formulas.slice(0, 1).to_pylist()}")
