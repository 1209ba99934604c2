#!/usr/bin/env bash
# The bash completion of the package against the built programs: it offers
# exactly the options that --help lists (its usage line names every option,
# its rows add --help, -h, --version and --), file names after a file option,
# "auto" after --start, stems from the .cst and .dat files of the folder, and
# nothing where bootfit expects the number R or a value the user must type.
# Usage: completion_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$1/packaging/bash_completion"
bin=$(cd "$2/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch run.cst run.dat other.dat notes.txt

fail=0
# The words of a command line (the last one being completed) -> COMPREPLY,
# sorted.
expect() {
  local want=$1
  shift
  COMP_WORDS=("$bin/$1" "${@:2}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _curvefit_suite
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  want=$(printf '%s\n' $want | sort | xargs)
  if [ "$got" != "$want" ]; then
    echo "completing '$*': got '$got', expected '$want'"
    fail=1
  fi
}

for program in curvefit bootfit curvecalc; do
  # Every option of the help's usage line, and the forms of its rows.
  listed="$("$bin/$program" --help | sed -n '1,/^[^ u]/p' | grep -oE '\[--[a-z0-9][a-z0-9-]*' | tr -d '[' | xargs)"
  listed="$listed --help -h --version --"
  case $program in
    bootfit) after=(run 5) ;;
    *) after=(run) ;;
  esac
  expect "$listed" "$program" "-"
  expect "$listed" "$program" "${after[@]}" "-"
  expect "${listed/ -h / }" "$program" --check "${after[@]}" "--"
  expect "run other" "$program" ""
  expect "run other" "$program" --plot p.svg ""
  expect "run" "$program" --plot=p.svg "r"
  expect "" "$program" "${after[@]}" ""
  expect "notes.txt" "$program" "${after[@]}" --plot "n"
  expect "--csv=notes.txt" "$program" "${after[@]}" --csv=n
  expect "" "$program" "${after[@]}" --title ""
  expect "run" "$program" -- "r"
  expect "" "$program" -- "-"
done
# The options each program has: no more and no fewer than its table.
for option in --json --level --title --xlabel --ylabel --start --csv --plot --summary --check; do
  expect "$option" curvefit run "$option"
done
for option in --seed --quiet --json --level --title --xlabel --ylabel; do
  expect "$option" bootfit run 5 "$option"
done
for option in --csv --plot --title --xlabel --ylabel --check; do
  expect "$option" curvecalc run "$option"
done
expect "" curvecalc run --seed
expect "" curvefit run --quiet
# File names after every file option, "auto" after --start.
expect "notes.txt" bootfit run 5 --json "n"
expect "notes.txt" curvefit --json "n"
expect "auto" curvefit run --start ""
expect "--start=auto" bootfit run 5 --start=
# R: nothing but a number, however the line began.
expect "" bootfit run ""
expect "" bootfit run "-"
expect "" bootfit --seed 1 run ""
expect "" bootfit run 5 --seed ""
# The alternatives of --method one by one, the named models after --model
# (those the --model row of the help lists).
expect "simplex lm" curvefit run --method ""
expect "--method=lm" bootfit run 5 --method=l
expect "michaelis-menten" curvefit run --model "mi"
expect "logistic logistic4" bootfit run 5 --model "logi"
expect "asymptotic asymptotic-offset asymptotic-origin" curvecalc run --model "asy"
for program in curvefit bootfit; do
  row=$("$bin/$program" --help | tr -d '\r' | awk '/^  --model /{on=1} /^  --params /{on=0} on' | xargs)
  named=$(echo "$row" | sed -n 's/.*named model *(\([^)]*\)).*/\1/p' | tr -d ',' | xargs)
  if [ "plateau $named" != "$(echo $_curvefit_suite_models | xargs)" ]; then
    echo "$program: the completion's models '$_curvefit_suite_models' are not those of --help: $named"
    fail=1
  fi
done
# After --check in the place of R the options go on.
expect "--quiet" bootfit run --check "--q"
exit $fail
