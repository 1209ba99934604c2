// Starting guesses from the data (--start auto), as self-starting models do.
//
// The plateau model levels off at p1 and lies log10 2 below it at x = p2,
// so the data themselves give rough values of both:
//   p1 := the largest observed y;
//   p2 := the x at which the data cross p1 - log10 2: the points are taken
//         in order of x (the points that share an x by the mean of their
//         y, summed in file order), and p2 interpolates linearly between the
//         first two neighbours whose values go from below that level to at
//         or above it.  When the first value already reaches it, the
//         crossing lies below the x range and p2 is the smallest x; when no
//         value reaches it, p2 is the largest x (the nearest end).
// A guess of exactly 0 would keep its parameter still (its first step is 5 %
// of the guess), so a 0 becomes one hundredth of the span of the values it
// came from (the y values for p1, the x values for p2), or 0.01 when they
// span nothing.  Slots 3 and up keep the guesses of STEM.cst, which still gives the number
// of parameters, the iteration limit and the error bound.  With one
// parameter only p1 is guessed.  Every step passes an arithmetic checkpoint
// (a value beyond the extended range stops with its code).
#pragma once

#include "fitproblem/fit_problem.h"

namespace fit {

// The largest y of points 1..pointCount (pointCount >= 1).
Extended PlateauLevelGuess(const FitProblem& problem);

// The x at which the points cross `level` (see above; pointCount >= 1).
Extended PlateauBendGuess(const FitProblem& problem, Extended level);

// Puts the guesses of p1 and (when paramCount >= 2) p2 into
// problem.guesses; a problem without guesses or points is left as it
// is, to be refused as usual.
void GuessStartFromData(FitProblem& problem);

}  // namespace fit
