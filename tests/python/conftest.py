import os
import pathlib
import sys

_HERE = pathlib.Path(__file__).resolve().parent
_ROOT = _HERE.parents[1]
# Development builds place the extension beside the package sources and the test hooks in python/;
# TAVRO_DEV_OUTPUT_DIR (the CMake option of the same name) points at a private copy instead.
_paths = [_ROOT / "python", _HERE]  # the hooks module sits in python/ too, never in this folder
if os.environ.get("TAVRO_DEV_OUTPUT_DIR"):
    _paths = [pathlib.Path(os.environ["TAVRO_DEV_OUTPUT_DIR"]), _HERE]
if os.environ.get("TAVRO_TEST_INSTALLED"):  # the wheel check: test the installed package
    _paths = [_HERE]
for p in reversed(_paths):
    if str(p) not in sys.path:
        sys.path.insert(0, str(p))
