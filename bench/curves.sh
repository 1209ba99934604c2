#!/usr/bin/env bash
# Thousands of curves in one run: the file of dose_response.py (10 000
# four-parameter logistic dose-response curves of 12 points, fixed seed)
# fitted curve by curve by a Python loop over scipy.optimize.curve_fit, and
# by an R loop over nls with SSfpl when Rscript is installed; each figure is
# the median wall time of whole runs (RUNS of the scipy loop, R_RUNS of the R
# loop, which takes some 100 s), and the time per 10 000 curves; then
# curvefit --group --model logistic4 over the same file on all cores and on
# one thread, and the ratios.
# Usage: [R_RUNS=1] bench/curves.sh BUILD_DIR [RUNS]   (bench/run.sh calls it)
# The Python is the first of $SCIPY_PYTHON, /usr/bin/python3 and python3 that
# imports numpy and scipy; without one the scipy figure is left out.
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-3}
r_runs=${R_RUNS:-1}
here=$(cd "$(dirname "$0")" && pwd)
groups=10000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
per10k() { awk -v t="$1" -v g="$groups" 'BEGIN {printf "%.3f", t * 10000 / g}'; }

python=
for candidate in ${SCIPY_PYTHON:-} /usr/bin/python3 python3; do
  if "$candidate" -c 'import numpy, scipy' 2>/dev/null; then python=$candidate; break; fi
done
generator_python=${python:-python3}

echo "== $groups dose-response curves of 12 points (four-parameter logistic), wall seconds"
"$generator_python" "$here/dose_response.py" --groups "$groups" > "$work/curves.csv"

if [ -n "$python" ]; then
  for _ in $(seq "$runs"); do
    "$python" "$here/scipy_loop.py" "$work/curves.csv" "$work/scipy.csv" >> "$work/scipy.runs"
  done
  scipy=$(awk '{print $6}' "$work/scipy.runs" | median)
  echo "scipy curve_fit loop ($python, median of $runs): $scipy s whole, $(per10k "$scipy") s per 10000 curves;" \
    "$(awk 'NR == 1 {print $4}' "$work/scipy.runs") of $groups failed"
else
  echo "(no python3 with numpy and scipy: set SCIPY_PYTHON)"
fi

if command -v Rscript >/dev/null; then
  for _ in $(seq "$r_runs"); do
    Rscript "$here/r_loop.R" "$work/curves.csv" >> "$work/r.runs"
  done
  r=$(awk '{print $6}' "$work/r.runs" | median)
  echo "R nls loop (median of $r_runs): $r s whole, $(per10k "$r") s per 10000 curves;" \
    "$(awk 'NR == 1 {print $4}' "$work/r.runs") of $groups failed"
else
  echo "(no Rscript: the R nls loop is left out)"
fi

# Our side: one curvefit run fits every group of the same file with the
# same model, the four-parameter logistic (--model logistic4, by
# Levenberg-Marquardt in 80-bit arithmetic, each group from its own
# self-start), and writes the per-group table of --table (estimates,
# standard errors, Wald and profile intervals, diagnostics): on all cores
# and on one thread (CURVEFIT_THREADS=1), the median of RUNS whole runs each,
# beside the loops above.
ours_run() {  # ours_run THREADS
  local t0 t1 status=0
  t0=$(date +%s.%N)
  CURVEFIT_THREADS=$1 "$build/bin/curvefit" --data "$work/curves.csv" --x x --y y --group group \
    --model logistic4 --table "$work/ours.csv" > "$work/ours.out" || status=$?
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" -v s="$status" 'BEGIN {printf "%.3f %d\n", b - a, s}'
}
cores=$(nproc)
for _ in $(seq "$runs"); do
  ours_run "$cores" >> "$work/ours.runs"
  ours_run 1 >> "$work/ours1.runs"
done
ours=$(awk '{print $1}' "$work/ours.runs" | median)
ours1=$(awk '{print $1}' "$work/ours1.runs" | median)
failed=$(awk -F, 'NR > 1 && $2 != 0' "$work/ours.csv" | wc -l)
echo "curvefit --group --model logistic4, $cores processors (median of $runs): $ours s whole," \
  "$(per10k "$ours") s per 10000 curves; $failed of $groups failed"
echo "curvefit --group --model logistic4, 1 thread (median of $runs): $ours1 s whole," \
  "$(per10k "$ours1") s per 10000 curves"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.1f", a / b; else print "-"}'; }
if [ -n "${scipy:-}" ]; then
  echo "ratio scipy loop / curvefit --group: all cores $(ratio "$scipy" "$ours") (goal: at least 50)," \
    "1 thread $(ratio "$scipy" "$ours1")"
fi
if [ -n "${r:-}" ]; then
  echo "ratio R nls loop / curvefit --group: all cores $(ratio "$r" "$ours"), 1 thread $(ratio "$r" "$ours1")"
fi
