"""Arrays built by operators from whole columns have every position of the column: the blank rows
past the data take part with the operator's answer on a blank (A:A=0 is TRUE there), computed once
for all of them. The expected values are counted in Python over the stored rows plus the blank
rest of the column; through evaluate and through recalculation of a workbook."""
import io

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

import tavro
import _tavro_testhooks as hooks

GRID = 1048576
A = [0, 3, 0, "x", 5, True, 0, -2]
B = [1, 2, 3, 4, 5, 6, 7, 8]
C = ["x", "y", "x", "", "x", "z", "X", "w"]
N = len(A)
blank_rest = GRID - N

CASES = [
    ("=SUMPRODUCT(--(A:A=0))", sum(1 for a in A if a == 0 and a is not True) + blank_rest),
    ("=SUMPRODUCT((A:A=0)*(B:B>2))", sum(1 for a, b in zip(A, B) if a == 0 and a is not True and b > 2)),
    ("=SUMPRODUCT(--(A:A<>0),B:B)", sum(b for a, b in zip(A, B) if not (a == 0 and a is not True))),
    ('=SUM((C:C="x")*(B:B))', sum(b for c, b in zip(C, B) if c.lower() == "x")),
    ("=SUM(--(B:B>4))", sum(1 for b in B if b > 4)),
    ("=SUM(B:B+1)", sum(B) + N + blank_rest),  # every blank row adds 1
    ("=SUM(-(C:C=\"\"))", -(sum(1 for c in C if c == "") + blank_rest)),
    ("=ROWS(A:A=0)", GRID),
    ("=INDEX(A:A=0,1048576)", True),
    ("=INDEX(-B:B,3)", -3),
    ("=SUM(1/B:B)", "#DIV/0!"),                  # the blank rows divide by 0
    ("=SUMPRODUCT(--(A:A+1>0))", "#VALUE!"),     # "x"+1 fails before the blank rows count
    ("=AVERAGE(--(A:A=0))", (sum(1 for a in A if a == 0 and a is not True) + blank_rest) / GRID),
]


def same(got, want):
    if isinstance(want, bool) or isinstance(want, str):
        return got == want
    return isinstance(got, (int, float)) and not isinstance(got, bool) and abs(got - want) <= 1e-9 * max(1, abs(want))


def context():
    ctx = {}
    for i in range(N):
        ctx[f"A{i + 1}"], ctx[f"B{i + 1}"] = A[i], B[i]
        if C[i]:
            ctx[f"C{i + 1}"] = C[i]
    return ctx


@pytest.mark.parametrize("formula, want", CASES, ids=[c[0] for c in CASES])
def test_whole_column_arrays_through_evaluate(formula, want):
    got = tavro.evaluate(formula, context())
    assert same(got, want), got


def test_whole_column_arrays_through_recalculation_of_a_workbook():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for (key, v) in context().items():
        ws[key] = v
    for i, (formula, _) in enumerate(CASES):
        ws.cell(i + 1, 5).value = ArrayFormula(f"E{i + 1}", formula)  # an array formula: array context
    out = io.BytesIO()
    wb.save(out)
    cells = dict(hooks.recalc_package(out.getvalue())["sheets"])["S"]
    wrong = {f: (cells.get((i, 4)), want) for i, (f, want) in enumerate(CASES) if not same(cells.get((i, 4)), want)}
    assert not wrong
