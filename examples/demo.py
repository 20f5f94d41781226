"""Demo: import the module and show what it registers."""
import sys
import pathlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))

import tavro._tavro as m  # noqa: E402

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
