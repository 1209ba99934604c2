#!/usr/bin/env bash
# The bash completion of the package: stems from the .cst and .dat files of
# the folder, each program's own options, and the values of --start.
# Usage: completion_test.sh SOURCE_DIR
set -euo pipefail
source "$1/packaging/bash_completion"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch run.cst run.dat other.dat notes.txt

fail=0
# The words of a command line (the last one being completed) -> COMPREPLY.
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _curvefit_suite
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$want" ]; then
    echo "completing '$*': got '$got', expected '$want'"
    fail=1
  fi
}
expect "run other" curvefit ""
expect "run" curvefit "r"
expect "--help -h --version" bootfit "-"
expect "--start --seed --summary" bootfit run 5 "--s"
expect "--check --plot" curvecalc run "--"
expect "auto" curvefit run --start ""
expect "" bootfit run 5 --seed ""
exit $fail
