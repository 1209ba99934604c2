#!/usr/bin/env bash
# Fits every STEM.cst / STEM.dat pair of a folder with curvefit and bootfit,
# several data sets at a time on all cores, and gathers their --json results
# into one CSV table.
#
#   examples/batch.sh [-r REPLICATES] [-s SEED] [-j JOBS] FOLDER [RESULTS]
#
# RESULTS (default FOLDER/results) gets a folder per stem holding the console
# output of both programs (curvefit.txt, bootfit.txt), their JSON results
# (curvefit.json, bootfit.json) and bootfit's boot.res: bootfit writes
# boot.res into its working folder, so two runs in one folder would
# overwrite each other's.  The input files are copied there, so the stem
# passed to the programs is a bare name.  Then RESULTS/results.csv gets one
# row per stem:
#
#   stem,curvefit_status,bootfit_status,points,parameters,objective,
#   p1..pK,se_p1..se_pK,boot_fitted,boot_replicates,boot_spread_p1..pK,boot_sd_p1..pK
#
# (K the most parameters of any stem; a value that is missing, not finite or
# not determined is an empty cell; numbers keep all the digits of the JSON).
# The jobs run through GNU parallel when it is installed, otherwise through
# xargs -P; JOBS defaults to the number of processors, and each bootfit then
# runs on one thread (BOOTFIT_THREADS=1: the same bytes as on many).
# REPLICATES defaults to 1000 and SEED to 1, so that a batch can be repeated.
# The programs are curvefit and bootfit from PATH, or $CURVEFIT and $BOOTFIT.
# A stem that holds a blank or is longer than 60 characters cannot be passed
# to the programs and is left out with a message.  Needs bash and python3
# (for the JSON).
set -euo pipefail

if [ "${1:-}" = --one ]; then
  # One stem, in a folder of its own (called by xargs or parallel below).
  stem=$2
  dir=$BATCH_RESULTS/$stem
  mkdir -p "$dir"
  cp "$BATCH_INPUT/$stem.cst" "$BATCH_INPUT/$stem.dat" "$dir/"
  cd "$dir"
  set +e
  "$CURVEFIT" "$stem" --json curvefit.json >curvefit.txt
  echo $? >curvefit.status
  BOOTFIT_THREADS=$BATCH_THREADS "$BOOTFIT" "$stem" "$BATCH_REPLICATES" --seed "$BATCH_SEED" \
    --quiet --summary --json bootfit.json >bootfit.txt
  echo $? >bootfit.status
  exit 0
fi

replicates=1000
seed=1
jobs=$(nproc 2>/dev/null || echo 2)
while getopts "r:s:j:" flag; do
  case $flag in
    r) replicates=$OPTARG ;;
    s) seed=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-r REPLICATES] [-s SEED] [-j JOBS] FOLDER [RESULTS]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r REPLICATES] [-s SEED] [-j JOBS] FOLDER [RESULTS]" >&2; exit 2; }
input=$(cd "$1" && pwd)
results=${2:-$input/results}
mkdir -p "$results"
results=$(cd "$results" && pwd)

export BATCH_INPUT=$input BATCH_RESULTS=$results BATCH_REPLICATES=$replicates BATCH_SEED=$seed
export CURVEFIT=${CURVEFIT:-curvefit} BOOTFIT=${BOOTFIT:-bootfit}
# Many jobs at once share the cores; a single job gives bootfit all of them.
if [ "$jobs" -gt 1 ]; then export BATCH_THREADS=1; else export BATCH_THREADS=$(nproc); fi

stems=()
for cst in "$input"/*.cst; do
  [ -e "$cst" ] || continue
  stem=$(basename "$cst" .cst)
  [ -f "$input/$stem.dat" ] || { echo "$stem: no $stem.dat, left out" >&2; continue; }
  case $stem in
    *[[:space:]]*) echo "$stem: a stem with a blank cannot be passed on, left out" >&2; continue ;;
  esac
  [ ${#stem} -le 60 ] || { echo "$stem: a stem of more than 60 characters, left out" >&2; continue; }
  stems+=("$stem")
done
[ ${#stems[@]} -gt 0 ] || { echo "no STEM.cst with its STEM.dat in $input" >&2; exit 1; }

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
if command -v parallel >/dev/null && parallel --version 2>/dev/null | grep -q GNU; then
  printf '%s\0' "${stems[@]}" | parallel --will-cite -0 -j "$jobs" bash "$self" --one {}
else
  printf '%s\0' "${stems[@]}" | xargs -0 -n 1 -P "$jobs" bash "$self" --one
fi

python3 - "$results" "${stems[@]}" <<'PYTHON'
import csv, json, os, sys

results, stems = sys.argv[1], sys.argv[2:]

def load(stem, name):
    """A JSON result with its numbers kept as written (all their digits)."""
    path = os.path.join(results, stem, name)
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f, parse_float=str, parse_int=str)

def status(stem, name):
    with open(os.path.join(results, stem, name + ".status")) as f:
        return f.read().strip()

def cell(values, k):
    return values[k] if isinstance(values, list) and k < len(values) and values[k] is not None else ""

rows = []
for stem in stems:
    fit, boot = load(stem, "curvefit.json"), load(stem, "bootfit.json")
    rows.append((stem, status(stem, "curvefit"), status(stem, "bootfit"), fit, boot))
width = max([int(fit.get("parameters", 0)) for _, _, _, fit, _ in rows] + [1])

header = ["stem", "curvefit_status", "bootfit_status", "points", "parameters", "objective"]
header += ["p%d" % (k + 1) for k in range(width)]
header += ["se_p%d" % (k + 1) for k in range(width)]
header += ["boot_fitted", "boot_replicates"]
header += ["boot_spread_p%d" % (k + 1) for k in range(width)]
header += ["boot_sd_p%d" % (k + 1) for k in range(width)]
with open(os.path.join(results, "results.csv"), "w", newline="") as f:
    out = csv.writer(f, lineterminator="\n")
    out.writerow(header)
    for stem, fit_status, boot_status, fit, boot in rows:
        slots = boot.get("bootstrap") or []
        spreads = [slot.get("spread") if isinstance(slot, dict) else None for slot in slots]
        sds = [slot.get("sd") if isinstance(slot, dict) else None for slot in slots]
        row = [stem, fit_status, boot_status, fit.get("points", ""), fit.get("parameters", ""),
               fit.get("objective") or ""]
        row += [cell(fit.get("estimates"), k) for k in range(width)]
        row += [cell(fit.get("standard_errors"), k) for k in range(width)]
        row += [boot.get("fitted", ""), boot.get("replicates", "")]
        row += [cell(spreads, k) for k in range(width)]
        row += [cell(sds, k) for k in range(width)]
        out.writerow(row)
print(os.path.join(results, "results.csv"))
PYTHON
