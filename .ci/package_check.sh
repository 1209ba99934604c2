#!/usr/bin/env bash
# Checks the Debian package that `make package` left in BUILD_DIR: lintian
# finds no error in it; unpacked with dpkg -x into a temporary root (never
# installed), every program there tells the version of project(), the
# manual pages and completions are in place, and the programs fit the
# Puromycin example from the package's own examples with the same bytes as
# the programs of the build.
# Usage: .ci/package_check.sh BUILD_DIR   (from the top of the clone)
set -euo pipefail
build=$(cd "$1" && pwd)
version=$(sed -n 's/^project([^ ]* VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
deb=$build/curvefit-suite_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no package $deb"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# lintian's own scratch files go into ours, so that it leaves nothing behind.
mkdir "$scratch/lintian"
TMPDIR=$scratch/lintian lintian --fail-on error "$deb"
root=$scratch/root
dpkg -x "$deb" "$root"
fail=0
for program in curvefit bootfit curvecalc; do
  said=$("$root/usr/bin/$program" --version | tr -d '\r')
  [ "$said" = "$program $version" ] || { echo "$program --version: $said"; fail=1; }
  gzip -t "$root/usr/share/man/man1/$program.1.gz" || fail=1
  [ -f "$root/usr/share/bash-completion/completions/$program" ] ||
    { echo "no completion for $program"; fail=1; }
done

# The example from the package, run by the packaged and by the built programs.
examples=$root/usr/share/doc/curvefit-suite/examples
# The batch script is run as a command, as the README shows.
[ "$(stat -c %a "$examples/batch.sh")" = 755 ] ||
  { echo "examples/batch.sh has mode $(stat -c %a "$examples/batch.sh"), not 755"; fail=1; }
for side in packaged built; do
  mkdir "$scratch/$side"
  cp "$examples"/puromycin.cst "$examples"/puromycin.dat "$scratch/$side/"
  bin=$root/usr/bin
  [ "$side" = built ] && bin=$build/bin
  (cd "$scratch/$side" &&
    FIT_CLOCK=13:45:30.25 "$bin/curvefit" puromycin --summary >curvefit.out &&
    FIT_CLOCK=13:45:30.25 "$bin/bootfit" puromycin 200 --seed 1 --quiet >bootfit.out)
done
for file in curvefit.out bootfit.out boot.res; do
  cmp "$scratch/packaged/$file" "$scratch/built/$file" || fail=1
done
grep -q $'^par  1  2.30874E+0000\r$' "$scratch/packaged/curvefit.out" ||
  { echo "the packaged curvefit did not fit p1 = 2.30874"; fail=1; }
[ $fail -eq 0 ] && echo "package $(basename "$deb"): lintian clean of errors, runs from a dpkg -x root"
exit $fail
