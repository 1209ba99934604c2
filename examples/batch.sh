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
# The table is written under a temporary name and renamed into place when it
# is complete, so an earlier results.csv stays whole until then.  A stem is
# written with its bytes as they are (UTF-8 or not); a cell that is not a
# number and begins with = + - @, a tab or a carriage return gets a ' in
# front, so that a spreadsheet shows it as text instead of running it as a
# formula.
# The jobs run through GNU parallel when it is installed, otherwise through
# xargs -P; JOBS defaults to the number of processors, and each bootfit then
# runs on one thread (BOOTFIT_THREADS=1: the same bytes as on many).
# REPLICATES defaults to 1000 and SEED to 1, so that a batch can be repeated.
# The programs are curvefit and bootfit from PATH, or $CURVEFIT and $BOOTFIT.
# Stems beginning with "." are fitted like any other.  A stem that holds a
# blank, or that is longer than the 60 bytes the programs keep of a stem,
# cannot be passed to the programs and is left out with a message.
# The exit status is 0 when every stem was fitted by both programs with
# status 0; otherwise the last line on the standard error counts the data
# sets that failed or were left out, and the status is 1 (2 for a wrong
# command line).  Needs bash and python3 (for the JSON).
set -euo pipefail

# Sets the variable $1 to the absolute path of folder $2, kept exactly (a
# name may end in a newline, which $(...) alone would cut off; CDPATH must
# not pick another folder).
absolute_folder() {
  local path
  path=$(CDPATH='' cd -- "$2" && pwd && printf x) || return 1
  path=${path%x}
  printf -v "$1" '%s' "${path%$'\n'}"
}

# The length of $1 in bytes, as the programs count it (not in characters).
byte_length() {
  local LC_ALL=C
  printf '%s' "${#1}"
}

if [ "${1:-}" = --one ]; then
  # One stem, in a folder of its own (called by xargs or parallel below).
  stem=$2
  dir=$BATCH_RESULTS/$stem
  mkdir -p -- "$dir"
  cp -- "$BATCH_INPUT/$stem.cst" "$BATCH_INPUT/$stem.dat" "$dir/"
  cd -- "$dir"
  # A stem that begins with '-' is given as ./STEM, never as an option.
  passed=$stem
  case $stem in -*) passed=./$stem ;; esac
  set +e
  "$CURVEFIT" "$passed" --json curvefit.json >curvefit.txt
  echo $? >curvefit.status
  BOOTFIT_THREADS=$BATCH_THREADS "$BOOTFIT" "$passed" "$BATCH_REPLICATES" --seed "$BATCH_SEED" \
    --quiet --summary --json bootfit.json >bootfit.txt
  echo $? >bootfit.status
  exit 0
fi

usage="usage: $0 [-r REPLICATES] [-s SEED] [-j JOBS] FOLDER [RESULTS]"
replicates=1000
seed=1
jobs=$(nproc 2>/dev/null || echo 2)
while getopts "r:s:j:" flag; do
  case $flag in
    r) replicates=$OPTARG ;;
    s) seed=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
absolute_folder input "$1" || { echo "$1: no such folder" >&2; exit 2; }
results=${2:-$input/results}
mkdir -p -- "$results"
absolute_folder results "$results"

export BATCH_INPUT=$input BATCH_RESULTS=$results BATCH_REPLICATES=$replicates BATCH_SEED=$seed
export CURVEFIT=${CURVEFIT:-curvefit} BOOTFIT=${BOOTFIT:-bootfit}
# Many jobs at once share the cores; a single job gives bootfit all of them.
if [ "$jobs" -gt 1 ]; then export BATCH_THREADS=1; else export BATCH_THREADS=$(nproc); fi

stems=()
left_out=0
shopt -s dotglob nullglob
for cst in "$input"/*.cst; do
  stem=${cst##*/}
  stem=${stem%.cst}
  if [ -z "$stem" ]; then
    echo "$cst: a file .cst has no stem, left out" >&2
    left_out=$((left_out + 1))
    continue
  fi
  [ -f "$input/$stem.dat" ] || {
    echo "$stem: no $stem.dat, left out" >&2
    left_out=$((left_out + 1))
    continue
  }
  case $stem in
    *[[:space:]]*)
      echo "$stem: a stem with a blank cannot be passed on, left out" >&2
      left_out=$((left_out + 1))
      continue
      ;;
    . | ..)
      echo "$stem: a stem . or .. cannot have a folder of its own, left out" >&2
      left_out=$((left_out + 1))
      continue
      ;;
    results.csv)
      echo "$stem: its folder would take the name of the table, left out" >&2
      left_out=$((left_out + 1))
      continue
      ;;
  esac
  passed=$stem
  case $stem in -*) passed=./$stem ;; esac
  length=$(byte_length "$passed")
  [ "$length" -le 60 ] || {
    echo "$stem: a stem of $length bytes, more than the 60 the programs keep, left out" >&2
    left_out=$((left_out + 1))
    continue
  }
  stems+=("$stem")
done
shopt -u dotglob nullglob
[ ${#stems[@]} -gt 0 ] || { echo "no STEM.cst with its STEM.dat in $input" >&2; exit 1; }

case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
absolute_folder self "${here:-/}"
self=$self/${0##*/}
# A job that fails leaves its status files missing; the table counts it.
if command -v parallel >/dev/null && parallel --version 2>/dev/null | grep -q GNU; then
  printf '%s\0' "${stems[@]}" | parallel --will-cite -0 -j "$jobs" bash "$self" --one {} || true
else
  printf '%s\0' "${stems[@]}" | xargs -0 -n 1 -P "$jobs" bash "$self" --one || true
fi

BATCH_LEFT_OUT=$left_out python3 - "$results" "${stems[@]}" <<'PYTHON'
import csv, json, os, re, sys, tempfile

results, stems = sys.argv[1], sys.argv[2:]
left_out = int(os.environ["BATCH_LEFT_OUT"])
NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?")

def load(stem, name):
    """A JSON result with its numbers kept as written (all their digits)."""
    path = os.path.join(results, stem, name)
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, parse_float=str, parse_int=str)
    except (OSError, ValueError):
        return {}

def status(stem, name):
    try:
        with open(os.path.join(results, stem, name + ".status")) as f:
            return f.read().strip()
    except OSError:
        return ""

def cell(values, k):
    return values[k] if isinstance(values, list) and k < len(values) and values[k] is not None else ""

def safe(value):
    """A cell a spreadsheet will not run as a formula: text that begins with
    = + - @, a tab or a carriage return gets a ' in front; numbers stay."""
    text = str(value)
    if text[:1] in ("=", "+", "-", "@", "\t", "\r") and not NUMBER.fullmatch(text):
        return "'" + text
    return text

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
table = os.path.join(results, "results.csv")
# The stems keep their bytes: what the file system gave (surrogateescape)
# goes back out unchanged.
fd, temporary = tempfile.mkstemp(prefix=".results-", suffix=".csv.tmp", dir=results)
try:
    with open(fd, "w", newline="", encoding="utf-8", errors="surrogateescape") as f:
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
            out.writerow([safe(value) for value in row])
    # The bits of the table it replaces, or those of a plain new file.
    try:
        mode = os.stat(table).st_mode & 0o7777
    except OSError:
        mask = os.umask(0)
        os.umask(mask)
        mode = 0o666 & ~mask
    os.chmod(temporary, mode)
    os.replace(temporary, table)
except BaseException:
    os.unlink(temporary)
    raise
sys.stdout.buffer.write(os.fsencode(table) + b"\n")

failed = sum(1 for _, fit_status, boot_status, _, _ in rows
             if fit_status != "0" or boot_status != "0")
if failed or left_out:
    said = []
    if failed:
        said.append("%d of %d data sets failed (a status other than 0 in the table)"
                    % (failed, len(rows)))
    if left_out:
        said.append("%d left out (see above)" % left_out)
    sys.stderr.write("; ".join(said) + "\n")
    sys.exit(1)
PYTHON
