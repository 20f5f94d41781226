#!/usr/bin/env bash
# Builds the wheel as `pip install .` does, checks its abi3 tag and imports it in a fresh venv.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-wheel
rm -rf "$out/dist" "$out/venv"
mkdir -p "$out"
CMAKE_CXX_COMPILER_LAUNCHER=ccache .venv/bin/python -m pip wheel -q --no-deps -w "$out/dist" . >/dev/null
whl=$(ls "$out"/dist/tavro-*.whl)
case "$whl" in
  *-cp310-abi3-*.whl) ;;
  *) echo "wheel is not cp310-abi3: $whl" >&2; exit 1 ;;
esac
python3 -m venv "$out/venv"
"$out/venv/bin/python" -m pip install -q --no-deps "$whl"
(cd "$out" && venv/bin/python -c 'import tavro, tavro._tavro as m; assert m.__version__ == "1.0.7"; print("wheel ok:", "'"$(basename "$whl")"'")')
