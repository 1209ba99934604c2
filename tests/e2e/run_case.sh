#!/usr/bin/env bash
# Runs one end-to-end case against the built programs and compares bytes.
#
# A case is a folder:
#   args            the program's name, then one argument per line
#   files/          the input files, copied into a fresh working folder
#   env             optional NAME=VALUE lines added to the environment
#   variants        optional: one line per run of the case, each a list of
#                   NAME=VALUE words added to the environment of that run
#                   (BOOTFIT_THREADS=1, then BOOTFIT_THREADS=4, say); every
#                   run must give the same expected files.  Without it the
#                   case runs once.
#   expected/stdout the exact standard output (CR LF line ends)
#   expected/status the exit status
#   expected/<name> any other file the run must leave, byte for byte
#                   (expected/boot.res, for instance)
#   mask            optional: a sed expression applied to the actual standard
#                   output before it is compared, for parts that change with
#                   unrelated edits.  The run-time error line keeps its source
#                   unit (fixed, see the README) and masks only the line:
#                   s/ at \([0-9A-F]\{4\}\):[0-9A-F]\{4\}\./ at \1:...../
#                   turns "at 0012:002E." into "at 0012:.....";
#                   expected/stdout then holds the masked form.  The
#                   version comes from project() and is masked the same way
#                   (s/^curvecalc [0-9][0-9.]*\r$/curvecalc VERSION\r/), so
#                   that a new version leaves the cases alone
# Standard error must stay empty.  The clock is fixed at 13:45:30.25 unless
# the case's env says otherwise, so seeds and elapsed times are known.
# Usage: run_case.sh CASE_DIR BUILD_DIR
set -euo pipefail
case_dir=$1
build_dir=$2
work_root=$(mktemp -d)
trap 'rm -rf "$work_root"' EXIT

mapfile -t words < "$case_dir/args"
program=$(cd "$build_dir" && pwd)/bin/${words[0]}
env_args=(FIT_CLOCK=13:45:30.25)
if [ -f "$case_dir/env" ]; then
  while IFS= read -r line; do [ -n "$line" ] && env_args+=("$line"); done < "$case_dir/env"
fi
variants=("")
if [ -f "$case_dir/variants" ]; then
  mapfile -t variants < <(grep -v '^[[:space:]]*$' "$case_dir/variants")
fi

# Runs the case once with the words of $1 added to the environment; 0 when
# every expected file matches.
run_variant() {
  local -a extra
  read -r -a extra <<< "$1"
  local work
  work=$(mktemp -d "$work_root/run.XXXXXX")
  [ -d "$case_dir/files" ] && cp -R "$case_dir/files/." "$work/"
  local status
  set +e
  (cd "$work" && env "${env_args[@]}" "${extra[@]}" "$program" "${words[@]:1}" \
    >"$work/.stdout" 2>"$work/.stderr" </dev/null)
  status=$?
  set -e
  if [ -f "$case_dir/mask" ]; then
    sed -e "$(cat "$case_dir/mask")" "$work/.stdout" >"$work/.stdout.masked"
    mv "$work/.stdout.masked" "$work/.stdout"
  fi

  local fail=0
  local expected_status
  expected_status=$(tr -d ' \r\n' < "$case_dir/expected/status")
  if [ "$status" != "$expected_status" ]; then
    echo "exit status $status, expected $expected_status"
    fail=1
  fi
  if [ -s "$work/.stderr" ]; then
    echo "standard error is not empty:"; cat "$work/.stderr"
    fail=1
  fi
  local expected name actual
  for expected in "$case_dir"/expected/*; do
    name=$(basename "$expected")
    [ "$name" = status ] && continue
    actual=$work/.stdout
    [ "$name" = stdout ] || actual=$work/$name
    if [ ! -f "$actual" ]; then
      echo "$name was not written"; fail=1; continue
    fi
    if ! cmp -s "$expected" "$actual"; then
      echo "$name differs (expected, then actual; ^M is CR):"
      diff <(cat -A "$expected") <(cat -A "$actual") | head -n 40 || true
      fail=1
    fi
  done
  return $fail
}

fail=0
for variant in "${variants[@]}"; do
  if ! run_variant "$variant"; then
    [ -n "$variant" ] && echo "(with $variant)"
    fail=1
  fi
done
exit $fail
