#!/usr/bin/env bash
# make demo in a copy of the sources with GoogleTest and Python 3 hidden from
# CMake, as on a machine that has neither: the programs build, the example is
# fitted and drawn, and no test is configured; installed into a prefix, the
# batch script has mode 0755 and runs as a command; make test in the same
# copy then stops before building, naming both packages.
# Usage: demo_test.sh SOURCE_DIR
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
copy=$scratch/source
mkdir "$copy"
# The sources as a clone has them: the tracked files, else all but builds.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z | xargs -0 tar -cf -) | tar -C "$copy" -xf -
else
  tar -C "$source" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$copy" -xf -
fi
hidden="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"
fail=0
if ! make -C "$copy" demo BUILD=build JOBS=2 CMAKE_FLAGS="$hidden" >"$scratch/demo.out" \
  2>"$scratch/demo.err"; then
  echo "make demo failed:"; cat "$scratch/demo.err"; exit 1
fi
grep -q $'^par  1  4.99856E+0000\r$' "$scratch/demo.out" ||
  { echo "make demo did not fit the example:"; tail "$scratch/demo.out"; fail=1; }
[ -s "$copy/examples/plateau.svg" ] || { echo "no examples/plateau.svg"; fail=1; }
grep -q "Tests left out: GoogleTest (Debian libgtest-dev) and Python 3 (Debian python3)" \
  "$scratch/demo.err" || { echo "no note of the tests left out:"; cat "$scratch/demo.err"; fail=1; }
(cd "$copy/build" && ctest -N) | grep -q '^Total Tests: 0$' ||
  { echo "tests were configured without their packages"; fail=1; }
# Installed, the batch script is a command that runs as the README shows.
prefix=$scratch/prefix
cmake --install "$copy/build" --prefix "$prefix" >/dev/null
script=$prefix/share/doc/curvefit-suite/examples/batch.sh
mode=$(stat -c %a "$script")
[ "$mode" = 755 ] || { echo "the installed batch.sh has mode $mode, not 755"; fail=1; }
if ! CURVEFIT=$prefix/bin/curvefit BOOTFIT=$prefix/bin/bootfit "$script" -r 10 \
  "$copy/examples" "$scratch/batch" >"$scratch/batch.out" 2>&1; then
  echo "the installed batch.sh failed:"; cat "$scratch/batch.out"; fail=1
fi
[ -s "$scratch/batch/results.csv" ] || { echo "the installed batch.sh wrote no table"; fail=1; }
if make -C "$copy" test BUILD=build JOBS=2 CMAKE_FLAGS="$hidden" >"$scratch/test.out" \
  2>"$scratch/test.err"; then
  echo "make test went ahead without GoogleTest and Python 3"; fail=1
fi
tr -s ' \n' ' ' <"$scratch/test.err" |
  grep -q "The tests need GoogleTest (Debian libgtest-dev) and Python 3 (Debian python3)" ||
  { echo "make test did not name the missing packages:"; cat "$scratch/test.err"; fail=1; }
exit $fail
