#!/usr/bin/env bash
# Every benchmark the README quotes, one after the other in one run, the machine's core count and
# load printed before each: README's tables are updated from one output of this script. Run by
# hand (never in CI) on an otherwise idle machine: bench/all.sh | tee bench-run.txt
set -euo pipefail
cd "$(dirname "$0")/.."
make --no-print-directory build >/dev/null
scripts/setup.sh bench
.venv/bin/python -m pip install -q -r bench/requirements.txt
PY=.venv/bin/python
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "$(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC'); load $(load)"
for b in read_bench read_excel_bench write_bench recalc_bench edit_bench validate_bench inventory_bench \
         whole_sheet_bench dask_bench; do
  echo
  echo "######## bench/$b.py (load $(load))"
  start=$SECONDS
  $PY "bench/$b.py"
  echo "(bench/$b.py took $((SECONDS - start)) s)"
done
echo
echo "######## build/tavro_stream_memory (load $(load))"
build/tavro_stream_memory
