// bootfit: the plateau model fitted to the full data set and to bootstrap
// replicates of it, with one spread per fitted slot.
//
//   bootfit STEM R
// reads STEM.cst and STEM.dat, echoes the problem and the replicate count R
// (argument 2 by ParseInteger; missing or malformed counts as 0), refuses a
// problem that cannot be fitted or R above 32767 (exit status 1), runs the
// bootstrap under a stopwatch and writes the summary: the time, every slot of
// the full-data fit with its spread (joined by the plus-minus sign, byte 241),
// and the share of replicates that fitted (0 when none was asked for), then
// "too few fitted replicates for a spread" when no more fitted than there are
// parameters.
//
// The bootstrap itself is declared in bootstrap.h.
#pragma once

#include <cstdint>

#include "bootfit/options.h"

namespace fit {

// The main sequence of bootfit for the options read before it; returns after
// the summary and what the options ask for.
void RunBootFit(const BootFitRequest& request);

// R as a number; missing, empty or not wholly a 32-bit integer counts as 0,
// without a message.
std::int32_t ReplicateCountArgument(const BootFitRequest& request);

// The last of the refusals: a count the replicate counter cannot hold.
void RefuseReplicateCount(std::int32_t requested);

// " model NAME FORMULA, by the simplex" (or ", by Levenberg-Marquardt").
void WriteBootModelLine(const ModelAsDescriptor& chosen, FitMethod method);

// The summary: the time, every slot of the full-data fit with its spread,
// the share of replicates that fitted, and the line that says when there
// are too few for a spread.
void WriteBootSummary(const FitProblem& problem, const ParamVector& bestFit,
                      const ParamVector& spread, Extended elapsed, std::int32_t requested,
                      std::int32_t fitted);

}  // namespace fit
