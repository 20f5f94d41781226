"""Python input that changes itself while the writers read it.

Converting a cell value, a number or a key may run Python code (``__getattr__``, ``__float__``,
``__index__``, ``__len__``, ``__iter__``...), and that code may replace or empty the very
containers being read. Each case runs in a child process, so that a crash fails the test instead
of ending the run. The fuzzer (fuzz/py_input_fuzz.py) runs briefly under the release build and,
when ``make asan`` has built it, under the sanitizer build of the extension.
"""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FUZZER = ROOT / "fuzz" / "py_input_fuzz.py"
ASAN_PKG = ROOT / "build-asan" / "python"


def child_env(module_dir):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(module_dir), env.get("PYTHONPATH", "")])
    return env


def run_child(code, module_dir=ROOT / "python", env=None, timeout=300):
    prelude = "import faulthandler, warnings, logging\nfaulthandler.enable()\nwarnings.simplefilter('ignore')\n" \
              "logging.disable(logging.CRITICAL)\nimport tavro._tavro as m\n"
    return subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=env or child_env(module_dir))


def assert_survived(proc):
    assert proc.returncode == 0, f"child ended with {proc.returncode}\n{proc.stdout[-2000:]}\n{proc.stderr[-4000:]}"


# Each case: what the Python code run during the read does to the sheet, and the call made.
# Every case must return or raise; before owned references were held, each one crashed.
MUTATING_VALUES = {
    # A value that is no number is asked for the fields of a date (`year`, ...).
    "attribute lookup replaces rows": ("__getattr__", "sheet['rows'] = None", "m.write_excel_turbo_bytes([sheet])"),
    "float empties rows": ("__float__", "sheet['rows'].clear()", "m.write_excel_turbo_bytes([sheet])"),
    "index replaces formulas": ("__index__", "sheet['formulas'] = {}", "m.write_excel_turbo_bytes([sheet])"),
    # Plain entries first: the formulas dict is read in place up to the key that runs code.
    "index replaces formulas read in place": (
        "__index__", "sheet['formulas'] = {}",
        "sheet['formulas'] = {(0, 3): '=1', (2, 3): '=2', **sheet['formulas']}; m.write_excel_turbo_bytes([sheet])"),
    "float replaces columns": ("__float__", "sheet['columns'] = []", "m.write_excel_turbo_bytes([sheet])"),
    "attribute lookup clears the sheet": ("__getattr__", "sheet.clear()", "m.write_excel_turbo_bytes([sheet])"),
    "float replaces rows in recalculate": ("__float__", "sheet['rows'] = None", "m.recalculate([sheet])"),
    "index replaces cell_styles": ("__index__", "sheet['cell_styles'] = {}", "m.write_excel_turbo_bytes([sheet])"),
    "float cuts a dims list": ("__float__", "sheet['row_dims'].clear()", "m.write_excel_turbo_bytes([sheet])"),
}


def compiler_library(name):
    try:
        path = subprocess.run(["gcc", f"-print-file-name={name}"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return None
    return path if path and os.path.isabs(path) and os.path.exists(path) else None


def asan_runtime():
    """What the child preloads: the sanitizer runtime first, then the C++ runtime, so that the
    sanitizer finds the C++ exception functions it wraps (Python itself loads no C++)."""
    asan, cxx = compiler_library("libasan.so"), compiler_library("libstdc++.so.6")
    return f"{asan} {cxx}" if asan and cxx else None


def asan_env():
    """The environment of a child that imports the sanitizer build, or a skip when there is none."""
    built = list((ASAN_PKG / "tavro").glob("_tavro*.so"))
    runtime = asan_runtime()
    if not built or not runtime:
        pytest.skip("the sanitizer build of the extension is not built (make asan)")
    env = child_env(ASAN_PKG)
    env["LD_PRELOAD"] = runtime
    env["ASAN_OPTIONS"] = "detect_leaks=0:exitcode=86"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    return env


def assert_clean(proc):
    assert "ERROR: AddressSanitizer" not in proc.stderr, proc.stderr[-6000:]
    assert "runtime error:" not in proc.stderr, proc.stderr[-6000:]
    assert_survived(proc)


@pytest.mark.parametrize("build", ["release", "asan"])
@pytest.mark.parametrize("name", list(MUTATING_VALUES))
def test_values_that_change_their_containers_do_not_crash(name, build):
    dunder, action, call = MUTATING_VALUES[name]
    returned = {"__getattr__": "'x'", "__float__": "1.5", "__index__": "1"}[dunder]
    code = f"""
        import gc
        fired = []
        class Evil:
            def {dunder}(self, *args):
                if not fired:
                    fired.append(1)
                    {action}
                    gc.collect()
                return {returned}
        sheet = {{
            "name": "S",
            "rows": [[Evil(), Evil(), "a"] for _ in range(20)],
            "columns": [[Evil(), 2, 3], [4, Evil(), 6]],
            "formulas": {{(Evil(), 4): "=A1+1", (1, 5): "=B2*2"}},
            "cell_styles": {{(Evil(), 0): {{"font": {{"bold": True}}}}, (2, 1): {{"font": {{"bold": True}}}}}},
            "row_dims": [{{"row": 1, "height": Evil()}}, {{"row": 3, "height": 12}}],
        }}
        try:
            {call}
        except Exception as e:
            print(type(e).__name__, e)
        assert fired, "the mutation never ran"
        """
    if build == "asan":
        assert_clean(run_child(code, env=asan_env()))
    else:
        assert_survived(run_child(code))


def test_read_arguments_that_change_during_the_read_do_not_crash(tmp_path):
    # The reader's arguments: a use_columns list and a dtypes dict emptied by an __index__.
    book = tmp_path / "b.xlsx"
    code = f"""
        m.write_excel_turbo({str(book)!r}, [{{"name": "S", "rows": [["a", "b"], [1, 2]]}}])
        class Evil:
            def __init__(self, target):
                self.target = target
            def __index__(self):
                self.target.clear()
                import gc; gc.collect()
                return 0
        cols = []
        cols.extend([Evil(cols), 1])
        dtypes = {{}}
        dtypes[Evil(dtypes)] = "string"
        dtypes[1] = "int"
        for kw in ({{"use_columns": cols}}, {{"dtypes": dtypes}}):
            try:
                m.read_excel({str(book)!r}).load_sheet(0, **kw)
            except Exception as e:
                print(type(e).__name__, e)
        """
    assert_survived(run_child(code))


def run_fuzzer(module_dir, cases, race, env=None):
    return subprocess.run([sys.executable, str(FUZZER), "--cases", str(cases), "--seed", "43", "--race", str(race),
                           "--race-rounds", "5", "--module-dir", str(module_dir), "--trace"],
                          capture_output=True, text=True, timeout=900, env=env or child_env(module_dir))


def test_fuzzer_release_build():
    proc = run_fuzzer(ROOT / "python", cases=3000, race=16)
    assert_survived(proc)
    assert "ok: 3000 cases" in proc.stdout


def test_fuzzer_under_address_sanitizer():
    proc = run_fuzzer(ASAN_PKG, cases=1000, race=16, env=asan_env())
    assert_clean(proc)
    assert "ok: 1000 cases" in proc.stdout
