# The peer of a grouped fit in R: a loop over nls with the self-starting
# four-parameter logistic, one fit per group of the file of dose_response.py.
#
#   Rscript r_loop.R curves.csv
#
# Prints the curves fitted, those that failed, and the wall seconds of the
# whole run (reading the file and the fits with their standard errors) and
# of the fits alone, in the form of scipy_loop.py.
start <- proc.time()[["elapsed"]]
args <- commandArgs(trailingOnly = TRUE)
data <- read.csv(args[1])
groups <- split(data, factor(data$group, levels = unique(data$group)))
fits_start <- proc.time()[["elapsed"]]
failed <- 0
for (g in groups) {
  fit <- tryCatch(nls(y ~ SSfpl(x, A, B, xmid, scal), data = g), error = function(e) NULL)
  if (is.null(fit)) {
    failed <- failed + 1
  } else {
    invisible(summary(fit)$coefficients)
  }
}
end <- proc.time()[["elapsed"]]
cat(sprintf("curves %d failed %d whole %.3f fits %.3f\n", length(groups), failed,
            end - start, end - fits_start))
