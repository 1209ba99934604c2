#!/bin/sh
# One task of the job array that submit.sh starts: fits every group of part
# number $SLURM_ARRAY_TASK_ID of the grouped file (FIT_WORK/part-NNNN.csv,
# made by split_groups.py) and writes that part's table as
# FIT_WORK/table-NNNN.csv.  Each task needs one processor: a fit runs on one
# thread.  submit.sh passes, through the environment:
#   FIT_WORK     the folder of the parts and tables (on a file system every
#                node sees)
#   FIT_SCRIPTS  the folder of these scripts
#   FIT_GROUP, FIT_X, FIT_Y   the names of the group, x and y columns
# The exit status is that of the fit: 0 when every group of the part fitted.
#SBATCH --job-name=fit-groups
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
set -eu
: "${SLURM_ARRAY_TASK_ID:?task.sh runs as a task of a job array (sbatch --array)}"
: "${FIT_WORK:?}" "${FIT_SCRIPTS:?}" "${FIT_GROUP:?}" "${FIT_X:?}" "${FIT_Y:?}"
number=$(printf %04d "$SLURM_ARRAY_TASK_ID")

# ---------------------------------------------------------------------------
# THE FIT OF ONE PART.  fit_part PART TABLE fits every group of the CSV file
# PART and writes TABLE (header, then one row per group in the order of first
# appearance) whole or not at all; its status is 0 when every group fitted.
# For now each group is fitted by its own curvefit run (fit_groups.py, the
# plateau model on the x and y columns as they are).  Once curvefit fits the
# groups of a CSV file itself, this becomes that one run, for example
#   "${CURVEFIT:-curvefit}" --data "$1" --x "$FIT_X" --y "$FIT_Y" \
#     --group "$FIT_GROUP" (the per-group table option) "$2"
# and nothing else in these scripts changes.
fit_part() {
  "${PYTHON:-python3}" "$FIT_SCRIPTS/fit_groups.py" --group "$FIT_GROUP" --x "$FIT_X" \
    --y "$FIT_Y" "$1" "$2"
}
# ---------------------------------------------------------------------------

fit_part "$FIT_WORK/part-$number.csv" "$FIT_WORK/table-$number.csv"
