"""Compares the type stub of tavro._tavro with the module that is imported (mypy's stubtest), and
checks what the stub cannot: no parameter shows an Ellipsis default, every public function, method
and property has a docstring, and the stub carries the module's docstrings (sync_stub_docs.py copies
them). Run with the interpreter whose tavro is to be checked: the installed wheel or the tree."""
from __future__ import annotations

import inspect
import pathlib
import subprocess
import sys

import tavro._tavro as m
from sync_stub_docs import stub_doc_faults

HERE = pathlib.Path(__file__).resolve().parent


def signature_faults() -> list[str]:
    faults = []
    for name in m.__all__:
        obj = getattr(m, name)
        members = [(name, obj)]
        if isinstance(obj, type) and not issubclass(obj, BaseException):
            members += [(f"{name}.{k}", v) for k, v in vars(obj).items()
                        if (callable(v) or inspect.isgetsetdescriptor(v))
                        and (not k.startswith("_") or k.startswith("__arrow"))]
        for label, fn in members:
            if isinstance(fn, type):
                continue
            if not (fn.__doc__ or "").strip():
                faults.append(f"{label}: no docstring")
            if inspect.isgetsetdescriptor(fn):
                continue
            try:
                sig = inspect.signature(fn)
            except (TypeError, ValueError):
                continue
            for p in sig.parameters.values():
                if p.default is Ellipsis:
                    faults.append(f"{label}: parameter {p.name} shows an Ellipsis default")
    return faults


def main() -> int:
    faults = signature_faults() + stub_doc_faults()
    for f in faults:
        print(f, file=sys.stderr)
    stubtest = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tavro._tavro", "--mypy-config-file",
         str(HERE.parent / "pyproject.toml"), "--allowlist", str(HERE / "stubtest-allowlist.txt")],
        capture_output=True, text=True)
    if stubtest.returncode != 0:
        print(stubtest.stdout + stubtest.stderr, file=sys.stderr)
    return 1 if faults or stubtest.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
