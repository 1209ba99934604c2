#!/usr/bin/env bash
# Formats every manual page with groff's warnings on; any warning fails.
set -euo pipefail
dir=$1
fail=0
for page in "$dir"/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1) || { echo "$page: groff failed"; fail=1; }
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; fail=1
  fi
done
exit $fail
