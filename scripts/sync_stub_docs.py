"""Copies the docstrings of the built module into its type stub, so that editors and type checkers
show the same help as help() does. The module's docstrings (src/python/docstrings.hpp and the
bindings) are the source; run this after changing one, with the interpreter whose tavro is the
fresh build:

    PYTHONPATH=python .venv/bin/python scripts/sync_stub_docs.py

`stub_doc_faults()` is the check that the two agree (scripts/check_stubs.py runs it)."""
from __future__ import annotations

import ast
import inspect
import pathlib
import sys
from collections.abc import Iterator

import tavro._tavro as m

STUB = pathlib.Path(m.__file__).resolve().parent / "_tavro.pyi"


def runtime_doc(path: tuple[str, ...]) -> str:
    """The docstring the module gives the object at `path` ("" when it has none)."""
    obj: object = m
    for part in path:
        obj = inspect.getattr_static(obj, part) if isinstance(obj, type) else getattr(obj, part)
    return inspect.cleandoc(getattr(obj, "__doc__", None) or "")


def documented(node: ast.AST) -> bool:
    """Whether a stub member is one whose docstring the module gives: the names of `__all__`, and
    in their classes the public methods and properties and the Arrow capsule methods."""
    name = getattr(node, "name", "")
    return not name.startswith("_") or name.startswith("__arrow") or name in m.__all__


def stub_members(tree: ast.Module) -> Iterator[tuple[tuple[str, ...], ast.FunctionDef | ast.ClassDef]]:
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and node.name in m.__all__:
            yield (node.name,), node
            if isinstance(node, ast.ClassDef):
                for member in node.body:
                    if isinstance(member, ast.FunctionDef) and documented(member):
                        yield (node.name, member.name), member


def stub_doc(node: ast.FunctionDef | ast.ClassDef) -> str:
    return inspect.cleandoc(ast.get_docstring(node, clean=False) or "")


def stub_doc_faults(stub: pathlib.Path = STUB) -> list[str]:
    """Every stub member whose docstring differs from the module's."""
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    faults = []
    for path, node in stub_members(tree):
        if stub_doc(node) != runtime_doc(path):
            faults.append(f"{'.'.join(path)}: the stub's docstring differs from the module's "
                          "(run scripts/sync_stub_docs.py)")
    return faults


def quoted(text: str, indent: str) -> list[str]:
    """The docstring as source lines at `indent`."""
    body = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    if body.endswith('"'):  # a quote right before the closing ones
        body = body[:-1] + '\\"'
    lines = body.split("\n")
    if len(lines) == 1:
        return [f'{indent}"""{lines[0]}"""']
    out = [f'{indent}"""{lines[0]}']
    out += [f"{indent}{line}" if line else "" for line in lines[1:]]
    out.append(f'{indent}"""')
    return out


def sync(stub: pathlib.Path = STUB) -> int:
    source = stub.read_text(encoding="utf-8").split("\n")
    tree = ast.parse("\n".join(source))
    members = sorted(stub_members(tree), key=lambda pn: pn[1].lineno, reverse=True)  # bottom up
    changed = 0
    for path, node in members:
        want = runtime_doc(path)
        if stub_doc(node) == want:
            continue
        changed += 1
        first = node.body[0]
        has_doc = isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant) and isinstance(first.value.value, str)
        def_indent = " " * node.col_offset
        indent = def_indent + "    "
        if has_doc:  # replace the old docstring's lines
            start, end = first.lineno - 1, first.end_lineno or first.lineno
            source[start:end] = quoted(want, indent) if want else []
            if not want and len(node.body) == 1:
                source.insert(start, f"{indent}...")
            continue
        if not want:
            continue
        lines = quoted(want, indent)
        if first.lineno == node.lineno or (isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant)
                                           and first.value.value is Ellipsis and len(node.body) == 1):
            # `def f(...) -> X: ...` or a body of `...` alone: the docstring takes the ellipsis's place
            line = source[first.lineno - 1]
            head, tail = line[:first.col_offset], line[first.end_col_offset or 0:]
            if head.strip():
                source[first.lineno - 1] = (head.rstrip() + tail).rstrip()
                source[first.lineno:first.lineno] = lines
            else:
                source[first.lineno - 1:first.lineno] = lines
        else:  # before the first statement, its decorators included
            at = min([first.lineno] + [d.lineno for d in getattr(first, "decorator_list", [])]) - 1
            source[at:at] = lines
    stub.write_text("\n".join(source), encoding="utf-8")
    return changed


if __name__ == "__main__":
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1] / "python" / "tavro" / "_tavro.pyi"
    print(f"{sync(target)} docstrings copied into {target}")
    faults = stub_doc_faults(target)
    for f in faults:
        print(f, file=sys.stderr)
    sys.exit(1 if faults else 0)
