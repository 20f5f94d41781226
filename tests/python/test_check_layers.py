"""The layer check of scripts/check_layers.py over small made-up trees, and over the real one."""
import importlib.util
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("check_layers", ROOT / "scripts" / "check_layers.py")
check_layers = importlib.util.module_from_spec(_spec)
sys.modules["check_layers"] = check_layers  # dataclasses look their module up there
_spec.loader.exec_module(check_layers)

TABLE = """
| folder | layer | what it is | may also include |
|---|---|---|---|
| `base/` | 0 | bytes | |
| `low/` | 1 | package bytes | |
| `eng/a/` | 2 | engine a | `eng/b/` (its records) |
| `eng/b/` | 2 | engine b | |
| `eng/c/` | 2 | engine c | |
| `drv/` | 3 | driver | |
"""

# Every tree holds these; each case adds files and names the offences it must give.
BASE = {
    "base/bytes.hpp": "#pragma once\n",
    "low/xml.hpp": '#include "base/bytes.hpp"\nnamespace t::low { namespace detail { int helper(); } }\n',
    "eng/a/a.hpp": '#include "eng/b/b.hpp"\n#include "low/xml.hpp"\n',  # an allowed engine edge
    "eng/b/b.hpp": "#pragma once\n",
    "eng/c/c.hpp": "#pragma once\n",
    "drv/drv.hpp": '#include "eng/c/c.hpp"\n',
    "drv/python/bind.cpp": '#include "drv/drv.hpp"\n',
}

CASES = [
    ("clean", {}, []),
    ("upward", {"low/bad.cpp": '#include "drv/drv.hpp"\n'}, ["goes up from layer 1 (low/) to layer 3 (drv/)"]),
    ("into a binding", {"drv/x.cpp": '#include "drv/python/bind.cpp"\n'}, ["goes up from layer 3 (drv/) to layer 4 (drv/python/)"]),
    ("binding by file name", {"low/python_x.cpp": '#include "drv/drv.hpp"\n'}, []),
    ("sibling engine", {"eng/b/x.cpp": '#include "eng/a/a.hpp"\n'}, ["engine eng/b/ includes engine eng/a/"]),
    ("no row", {"new/x.cpp": "\n"}, ["folder has no row"]),
    ("not a file", {"low/y.cpp": '#include "low/missing.hpp"\n'}, ["not a file under src/"]),
    ("detail across folders", {"eng/c/x.cpp": "int f() { return t::low::detail::helper(); }\n"},
     ["low::detail::helper: a detail name used outside"]),
    ("detail via using", {"eng/c/y.cpp": "using namespace t::low::detail;\n"}, ["low::detail::*"]),
    ("unqualified detail of another folder", {"eng/c/z.cpp": "int g() { return detail::helper(); }\n"},
     ["detail::helper: a detail name"]),
    ("detail in its own folder", {"low/z.cpp": "int g() { return detail::helper() + low::detail::helper(); }\n"}, []),
    ("commented and quoted", {"eng/c/w.cpp": '// low::detail::helper\nconst char* s = "low::detail::helper";\n'
                                              '/* #include "drv/drv.hpp" */\n'}, []),
]


@pytest.mark.parametrize("name,extra,want", CASES, ids=[c[0] for c in CASES])
def test_offences(tmp_path, name, extra, want):
    src = tmp_path / "src"
    for rel, text in {**BASE, **extra}.items():
        (src / rel).parent.mkdir(parents=True, exist_ok=True)
        (src / rel).write_text(text)
    (src / "README.md").write_text(TABLE)
    got = check_layers.check(src, src / "README.md")
    assert len(got) == len(want), got
    for line, fragment in zip(sorted(got), sorted(want)):
        assert fragment in line


def test_the_tree_keeps_its_layers():
    assert check_layers.check(ROOT / "src", ROOT / "src" / "README.md") == []
