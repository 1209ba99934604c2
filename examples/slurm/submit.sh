#!/bin/sh
# Fits every group of a grouped CSV file on a Slurm cluster, as a job array,
# and gathers one table.
#
#   examples/slurm/submit.sh -g COL -x COL -y COL [-n TASKS] [-p PARTITION] [-L]
#                            INPUT OUTPUT
#
# INPUT is cut into at most TASKS parts (8 by default) by split_groups.py,
# never splitting a group; `sbatch --wait --array=1-N task.sh` fits part i
# in task i (one processor each) and waits for all of them; gather_tables.py
# then joins the tables of the parts, in order, into OUTPUT: the same bytes
# as one fit of the whole file, rows in the order of first appearance.
# OUTPUT is written whole or not at all: an earlier OUTPUT stays until the new
# table is complete, and stays as it was when anything fails.
#
# The parts, the tables of the tasks and their logs (task-I.log) go into a
# folder .fit-groups.XXXXXX beside OUTPUT, which must therefore be on a file
# system that the compute nodes see (home or project space, not /tmp); the
# folder is removed after a run where every task ended with status 0 and kept
# otherwise, with its name on the standard error.
#   -p PARTITION  the partition (otherwise the cluster's default); any other
#                 sbatch option can be given through its environment variable
#                 (SBATCH_ACCOUNT, SBATCH_TIMELIMIT, SBATCH_QOS, ...)
#   -L            run the tasks here, one after another, without Slurm
# The exit status is 0 when every task ended with 0 (every group fitted), 1
# otherwise (the table is still written when every task wrote its table:
# the failed groups show their status in it), 2 for a bad command line.
# Needs a POSIX shell and python3 (${PYTHON:-python3}) on the submitting
# host and on the nodes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
python=${PYTHON:-python3}
usage="usage: $0 -g COL -x COL -y COL [-n TASKS] [-p PARTITION] [-L] INPUT OUTPUT"
group= x= y= tasks=8 partition= here_only=0
while getopts g:x:y:n:p:L flag; do
  case $flag in
    g) group=$OPTARG ;;
    x) x=$OPTARG ;;
    y) y=$OPTARG ;;
    n) tasks=$OPTARG ;;
    p) partition=$OPTARG ;;
    L) here_only=1 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 2 ] || [ -z "$group" ] || [ -z "$x" ] || [ -z "$y" ]; then
  echo "$usage" >&2
  exit 2
fi
case $tasks in
  '' | *[!0-9]*) echo "$0: -n needs a positive number of tasks" >&2; exit 2 ;;
esac
input=$1
output=$2
work=$(mktemp -d "$(dirname "$output")/.fit-groups.XXXXXX")
parts=$("$python" "$here/split_groups.py" --group "$group" --parts "$tasks" "$input" "$work") || {
  rm -rf "$work"
  exit 1
}
export FIT_WORK="$work" FIT_SCRIPTS="$here" FIT_GROUP="$group" FIT_X="$x" FIT_Y="$y"

status=0
if [ "$here_only" = 1 ]; then
  i=1
  while [ "$i" -le "$parts" ]; do
    SLURM_ARRAY_TASK_ID=$i sh "$here/task.sh" >"$work/task-$i.log" 2>&1 || status=1
    i=$((i + 1))
  done
else
  sbatch --wait --array="1-$parts" ${partition:+"--partition=$partition"} \
    --output="$work/task-%a.log" --chdir="$work" "$here/task.sh" || status=1
fi

set --
i=1
while [ "$i" -le "$parts" ]; do
  set -- "$@" "$work/table-$(printf %04d "$i").csv"
  i=$((i + 1))
done
if ! "$python" "$here/gather_tables.py" "$output" "$@"; then
  echo "$0: no table written; the parts, tables and logs are in $work" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "$0: a task ended with a failure (its groups show it in $output); logs in $work" >&2
  exit 1
fi
rm -rf "$work"
