#!/usr/bin/env bash
# Speed figures on the fixed 512-point problem (bench/data512.dat):
#   - one plateau objective against a loop of 512 logl calls, and their ratio;
#   - the same curve as the formula p1 - log10(1 + 10^(p2 - x)) (exact ln 10),
#     its sum of squares against the plateau objective (goal: at most 2), and
#     as the simplex's objective (its prepared sum of squares, and point by
#     point through the model call);
#   - bootfit with 1000 replicates, sequential (BOOTFIT_THREADS=1) and on all
#     cores the process may use, beside the double-precision peer doing the
#     same work: the three are run in turn, RUNS times, and the medians of
#     their wall times are compared (the machine may be busy with other work;
#     turns spread that over all three alike);
#   - the logl calls of the sequential run (a preloaded counter: this figure
#     does not depend on the machine): none when the build forms the
#     logarithm in place; then the same run of the build in LIBM_BUILD (the
#     library's logl, same fits) counts the logarithms formed;
#   - the peak resident memory of bootfit with 32767 replicates on all cores.
#   - the speed-up of all cores over one thread;
#   - time per fit of NIST's six reference problems from both starts, the
#     Levenberg-Marquardt minimiser beside GSL's multifit_nlinear (double),
#     and their ratio (goal: at most 2);
#   - 10 000 dose-response curves fitted one by one by a Python loop over
#     scipy's curve_fit and by an R loop over nls, beside curvefit --group
#     --model logistic4 on the same file on all cores and on one thread, and
#     the ratios (bench/curves.sh).
# Usage: [LIBM_BUILD=DIR] bench/run.sh BUILD_DIR [RUNS]   (make bench builds both and runs it)
# The peer is looked for in PEER_DIR (default: ../shared/bench beside this
# project's folder); without it, the bootfit figures are shown alone.
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-9}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
peer_dir=${PEER_DIR:-$root/../shared/bench}
peer=$peer_dir/run-peer.sh
bootfit=$build/bin/bootfit

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# The one-thread benchmarks on one processor, the last this process may use:
# moved between processors, their repetitions scatter far more.
one_cpu=()
if command -v taskset >/dev/null; then
  last_cpu=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')
  [ -n "$last_cpu" ] && one_cpu=(taskset -c "$last_cpu")
fi

wall() {  # wall seconds of one run of "$@"
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}

# The repetitions of the benchmarks interleaved in a random order, so that
# a spell of a slower processor (a shared machine) weighs on every ratio's
# both sides alike.
echo "== objective on 512 points (Google Benchmark, medians of 15, interleaved, on one processor)"
"${one_cpu[@]}" "$build/bin/objective_bench" --benchmark_filter='Logl512|Objective/Plateau|FormulaObjective|FormulaSearchObjective|WholeFit' \
  --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null > "$build/objective.csv"
grep '_median' "$build/objective.csv" | cut -d, -f1,3 | tr -d '"'
logl=$(grep 'BM_Logl512_median' "$build/objective.csv" | cut -d, -f3)
objective=$(grep 'BM_Objective/Plateau_median' "$build/objective.csv" | cut -d, -f3)
awk -v o="$objective" -v l="$logl" 'BEGIN {printf "ratio objective / 512 logl: %.3f\n", o / l}'
formula=$(grep 'BM_FormulaObjective_median' "$build/objective.csv" | cut -d, -f3)
awk -v f="$formula" -v o="$objective" \
  'BEGIN {printf "ratio formula / plateau objective: %.3f (goal at most 2)\n", f / o}'
search=$(grep 'BM_FormulaSearchObjective/Prepared_median' "$build/objective.csv" | cut -d, -f3)
single=$(grep 'BM_FormulaSearchObjective/PointByPoint_median' "$build/objective.csv" | cut -d, -f3)
awk -v f="$search" -v o="$objective" -v p="$single" \
  'BEGIN {printf "ratio formula / plateau as the simplex objective: %.3f (point by point: %.3f)\n", f / o, p / o}'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/data512.dat" "$work/p.dat"
printf '5000\r\n1e-8\r\n4.0\r\n6.0\r\n' > "$work/p.cst"
cores=$(nproc)
have_peer=0
if [ -x "$peer" ]; then
  "$peer" >/dev/null 2>&1 && have_peer=1  # builds it once
fi

echo "== bootfit p 1000 beside the peer (wall seconds, medians of $runs runs in turn)"
: > "$work/t1"; : > "$work/tall"; : > "$work/tpeer"
for _ in $(seq "$runs"); do
  [ "$have_peer" = 1 ] && wall "$peer" >> "$work/tpeer"
  (cd "$work" && BOOTFIT_THREADS=1 wall "$bootfit" p 1000) >> "$work/t1"
  (cd "$work" && BOOTFIT_THREADS=$cores wall "$bootfit" p 1000) >> "$work/tall"
done
t1=$(median < "$work/t1")
tall=$(median < "$work/tall")
echo "BOOTFIT_THREADS=1: $t1 s"
echo "BOOTFIT_THREADS=$cores: $tall s"
if [ "$have_peer" = 1 ]; then
  tpeer=$(median < "$work/tpeer")
  echo "peer (double precision, $peer): $tpeer s"
  awk -v a="$t1" -v b="$tall" -v p="$tpeer" \
    'BEGIN {printf "ratio to the peer: 1 thread %.3f (goal 0.80), all cores %.3f (goal 0.10)\n", a / p, b / p}'
else
  echo "(no peer at $peer: set PEER_DIR to its folder)"
fi
spread() { sort -g "$1" | awk '{v[NR] = $1} END {printf "%s..%s", v[1], v[NR]}'; }
echo "spreads (min..max): 1 thread $(spread "$work/t1"), all cores $(spread "$work/tall")" \
  "$([ "$have_peer" = 1 ] && echo ", peer $(spread "$work/tpeer")")"
awk -v a="$t1" -v b="$tall" -v c="$cores" \
  'BEGIN {printf "speed-up on %d threads: %.1f (goal 10)\n", c, a / b}'

echo "== logl calls of bootfit p 1000 on one thread (goal: none)"
counter=$build/lib/liblogl_counter.so
(cd "$work" && LD_PRELOAD=$counter LOGL_COUNT_FILE=$work/logl.count BOOTFIT_THREADS=1 \
  FIT_CLOCK=13:45:30.25 "$bootfit" p 1000 >/dev/null)
echo "logl calls: $(cat "$work/logl.count")"
if [ -n "${LIBM_BUILD:-}" ] && [ -x "$LIBM_BUILD/bin/bootfit" ]; then
  libm_bootfit=$(cd "$LIBM_BUILD" && pwd)/bin/bootfit
  (cd "$work" && LD_PRELOAD=$counter LOGL_COUNT_FILE=$work/logl.count BOOTFIT_THREADS=1 \
    FIT_CLOCK=13:45:30.25 "$libm_bootfit" p 1000 >/dev/null)
  echo "logarithms formed (the same run calling logl): $(cat "$work/logl.count")"
fi

echo "== peak resident memory of bootfit p 32767 on all cores (goal: below 64 MB)"
if [ -x /usr/bin/time ]; then
  (cd "$work" && BOOTFIT_THREADS=$cores /usr/bin/time -v "$bootfit" p 32767 2>"$work/rss" >/dev/null)
  awk -F: '/Maximum resident set size/ {printf "peak resident: %.1f MB\n", $2 / 1024}' "$work/rss"
else
  echo "(no /usr/bin/time)"
fi

echo "== Levenberg-Marquardt per fit beside GSL multifit_nlinear (Google Benchmark, medians of 5, interleaved, on one processor)"
"${one_cpu[@]}" "$build/bin/levmar_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | grep '_median' > "$work/levmar.csv"
# name,iterations,real_time,cpu_time,time_unit,...,label: pair BM_LevMar/P/S with BM_Gsl/P/S.
awk -F, '{ split($1, n, "/"); key = n[2] "/" n[3]; sub(/_median"?$/, "", key);
           label = $8; gsub(/"/, "", label);
           if ($1 ~ /BM_LevMar/) { lm[key] = $3; name[key] = label; order[++count] = key }
           else gsl[key] = $3 }
         END { printf "%-24s %12s %12s %7s\n", "problem", "levmar ns", "gsl ns", "ratio";
               for (i = 1; i <= count; ++i) { k = order[i];
                 printf "%-24s %12.0f %12.0f %7.2f\n", name[k], lm[k], gsl[k], lm[k] / gsl[k] } }' \
  "$work/levmar.csv"
bash "$here/curves.sh" "$build" "${CURVE_RUNS:-3}"
