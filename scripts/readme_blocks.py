"""The Python examples of README.md: every ```python block, in order, with the section it stands
in. The README test runs them in a fresh folder, one after the other; the wheel check type-checks
the typed one with `mypy --strict` and runs the first ones against the installed wheel.

    python3 scripts/readme_blocks.py typed OUT   writes the typed example to OUT"""
from __future__ import annotations

import pathlib
import re
import sys
import textwrap

README = pathlib.Path(__file__).resolve().parents[1] / "README.md"
# Recipes that need a cluster to run; their own tests cover them.
CLUSTER_SECTION = "Many workbooks on a cluster"


def python_blocks(text: str | None = None) -> list[tuple[str, str]]:
    """(heading of the section it stands in, code) for each Python block, in order."""
    text = README.read_text(encoding="utf-8") if text is None else text
    out = []
    heading = ""
    for m in re.finditer(r"^(#{1,4}) ([^\n]*)$|^( *)```python\n(.*?)^\3```$", text, re.M | re.S):
        if m.group(1):
            heading = m.group(2).strip()
        else:
            out.append((heading, textwrap.dedent(m.group(4))))
    return out


def runnable_blocks(text: str | None = None) -> list[tuple[str, str]]:
    """The blocks that run on one machine: all but the cluster recipes."""
    return [(h, code) for h, code in python_blocks(text) if h != CLUSTER_SECTION]


def typed_example(text: str | None = None) -> str:
    """The block that annotates with the package's TypedDicts."""
    found = [code for _, code in python_blocks(text) if "TYPE_CHECKING" in code and "from tavro import" in code]
    if len(found) != 1:
        raise SystemExit(f"README.md holds {len(found)} typed examples, not 1")
    return found[0]


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "typed":
        raise SystemExit(__doc__)
    pathlib.Path(sys.argv[2]).write_text(typed_example(), encoding="utf-8")
