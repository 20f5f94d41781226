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
| `turbo/calc/functions/` | 2 | the call protocol | |
| `turbo/calc/functions/one/` | 2 | a family | `turbo/calc/functions/` `turbo/calc/functions/two/` (listed, still refused) |
| `turbo/calc/functions/two/` | 2 | another family | `turbo/calc/functions/` |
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
    "turbo/calc/functions/protocol.hpp": "#pragma once\n",
    "turbo/calc/functions/two/two.hpp": '#include "turbo/calc/functions/protocol.hpp"\n',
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
    ("family into another family", {"turbo/calc/functions/one/x.cpp": '#include "turbo/calc/functions/two/two.hpp"\n'},
     ["function family turbo/calc/functions/one/ includes family turbo/calc/functions/two/"]),
    ("family into the call protocol", {"turbo/calc/functions/one/y.cpp": '#include "turbo/calc/functions/protocol.hpp"\n'},
     []),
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


# The sheet's vocabulary outside src/grid/: each snippet and the kind of offence it must give.
GRID_CASES = [
    ("letters from a number", "c = static_cast<char>('A' + n % 26); n /= 26;", "column-letter arithmetic"),
    ("letters to a number", "v = v * 26 + (c - 'A' + 1);", "column-letter arithmetic"),
    ("lower-case letter value", "v = v*26u + (c - 'a' + 1);", "column-letter arithmetic"),
    ("hex digits are no letters", "return c - 'A' + 10;", None),
    ("apostrophe doubled", "if (c == '\\'') out.push_back('\\'');", "sheet-name quoting"),
    ("own quoting helper", "std::string quote_sheet(std::string_view s);", "sheet-name quoting"),
    ("own unquoting helper", "auto n = unquote_name(t);", "sheet-name quoting"),
    ("grid's own helpers", "auto n = grid::unquote(t) + grid::quote(s);", None),
    ("unix epoch", "constexpr double E = 25569.0;", "epoch constant"),
    ("epoch with separators", "const double v = 25'569.0 + d;", "epoch constant"),
    ("1904 shift", "s -= 1462;", "epoch constant"),
    ("ordinal epoch", "constexpr int64_t O = 719'163;", "epoch constant"),
    ("a longer number", "x = 114620;", None),
    ("in a comment or a string", '// 25569 is 1970-01-01\nconst char* s = "1462 * 26";', None),
]


@pytest.mark.parametrize("name,code,want", GRID_CASES, ids=[c[0] for c in GRID_CASES])
def test_grid_vocabulary_outside_grid(tmp_path, name, code, want):
    src = tmp_path / "src"
    (src / "eng").mkdir(parents=True)
    (src / "grid").mkdir()
    (src / "eng" / "x.cpp").write_text(code + "\n")
    (src / "grid" / "cell.cpp").write_text(code + "\n")  # at home in grid/: never reported
    got = check_layers.grid_offences(src)
    if want is None:
        assert got == []
    else:
        assert len(got) == 1 and got[0].startswith("src/eng/x.cpp:") and want in got[0], got


def test_the_tree_keeps_the_grid_vocabulary_in_grid():
    assert check_layers.grid_offences(ROOT / "src") == []
