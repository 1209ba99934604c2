// Eigen as the suite uses it: every file that reaches Eigen includes it
// through this header, so that all of them see the same index checks.
//
// Eigen's own checks (an index or a size outside a matrix, a resize beyond a
// fixed maximum) are assertions that a release build drops.  Here they stay
// on in every build and end like any other index fault of the suite: run-time
// error 201 through the stop sequence, placed in levmar/levmar.cc.  The
// checks guard the interface of a matrix (operator(), resize, blocks); the
// inner loops of the decompositions read coefficients unchecked, so they cost
// no time there.
#pragma once

namespace fit {
// Stops with run-time error 201 (an index outside a matrix of the minimiser).
[[noreturn]] [[gnu::cold]] void LinearAlgebraRangeFault();
}  // namespace fit

#define eigen_assert(x) ((x) ? static_cast<void>(0) : ::fit::LinearAlgebraRangeFault())

#include <Eigen/Core>
#include <Eigen/Householder>
#include <Eigen/QR>
#include <Eigen/SVD>
