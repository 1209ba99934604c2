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

# The fit of one part: fit_part PART TABLE fits every group of the CSV file
# PART with one curvefit run (the plateau model on the x and y columns as
# they are, the guesses from each group's points) and writes TABLE (header,
# then one row per group in the order of first appearance) whole or not at
# all; its console report goes to the task's log.  It fits on the
# processors of the task (SLURM_CPUS_PER_TASK).  Its status is 0 when
# every group fitted (9 when one did not).
fit_part() {
  CURVEFIT_THREADS="${SLURM_CPUS_PER_TASK:-${CURVEFIT_THREADS:-}}" \
    "${CURVEFIT:-curvefit}" --data "$1" --x "$FIT_X" --y "$FIT_Y" --group "$FIT_GROUP" \
    --table "$2"
}

fit_part "$FIT_WORK/part-$number.csv" "$FIT_WORK/table-$number.csv"
