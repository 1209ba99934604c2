#!/usr/bin/env bash
# Speed figures on the fixed 512-point problem (bench/data512.dat):
#   - one plateau objective against a loop of 512 logl calls, and their ratio;
#   - bootfit with 1000 replicates, sequential (BOOTFIT_THREADS=1) and on all
#     cores the process may use, as medians of wall time;
#   - the double-precision peer doing the same work, when it is available.
# Usage: bench/run.sh BUILD_DIR [RUNS]     (make bench builds and runs it)
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

wall() {  # wall seconds of one run of "$@"
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}

echo "== objective on 512 points (Google Benchmark, medians of 15)"
"$build/bin/objective_bench" --benchmark_filter='Logl512|Objective/Plateau|WholeFit' \
  --benchmark_repetitions=15 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null > "$build/objective.csv"
grep '_median' "$build/objective.csv" | cut -d, -f1,3 | tr -d '"'
logl=$(grep 'BM_Logl512_median' "$build/objective.csv" | cut -d, -f3)
objective=$(grep 'BM_Objective/Plateau_median' "$build/objective.csv" | cut -d, -f3)
awk -v o="$objective" -v l="$logl" 'BEGIN {printf "ratio objective / 512 logl: %.3f\n", o / l}'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/data512.dat" "$work/p.dat"
printf '5000\r\n1e-8\r\n4.0\r\n6.0\r\n' > "$work/p.cst"
cores=$(nproc)

echo "== bootfit p 1000 (wall seconds, median of $runs)"
for threads in 1 "$cores"; do
  times=$(for _ in $(seq "$runs"); do
    (cd "$work" && BOOTFIT_THREADS=$threads wall "$build/bin/bootfit" p 1000)
  done | median)
  echo "BOOTFIT_THREADS=$threads: $times s"
done

peer=$here/../../shared/bench/run-peer.sh
if [ -x "$peer" ]; then
  echo "== peer: double precision, same work (median of $runs)"
  "$peer" >/dev/null 2>&1 || true  # builds it once
  times=$(for _ in $(seq "$runs"); do wall "$peer"; done | median)
  echo "peer: $times s"
else
  echo "(the peer is not available beside this checkout)"
fi
