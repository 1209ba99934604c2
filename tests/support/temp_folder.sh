#!/usr/bin/env bash
# The temporary folder of a test run: every test makes its temporary folders
# in it (TMPDIR), and the last test finds it empty, so a run that leaves
# anything behind fails.
#   temp_folder.sh prepare DIR   makes DIR, empty
#   temp_folder.sh check DIR     fails when DIR holds anything; removes DIR
set -u
dir=$2
case $1 in
  prepare)
    rm -rf "$dir" && mkdir -p "$dir"
    ;;
  check)
    status=0
    if [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
      echo "left in the temporary folder $dir:"
      ls -A "$dir"
      status=1
    fi
    rm -rf "$dir"
    exit $status
    ;;
  *)
    echo "usage: temp_folder.sh prepare|check DIR" >&2
    exit 2
    ;;
esac
