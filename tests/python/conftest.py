import pathlib
import sys

_ROOT = pathlib.Path(__file__).resolve().parents[2]
# Development builds place the extension beside the package sources and the test hooks here.
for p in (_ROOT / "python", pathlib.Path(__file__).resolve().parent):
    if str(p) not in sys.path:
        sys.path.insert(0, str(p))
