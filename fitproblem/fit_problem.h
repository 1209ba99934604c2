// The fit problem: its array types, its record, and its input files.
//
//   STEM.cst  the iteration limit (integer), the error bound (real), then one
//             starting guess per further token, up to the end of the data;
//   STEM.dat  the data points, two tokens each (x, observed value), paired
//             by token order only, whatever the lines.
//
// ReadProblem reads both files by the token rules of TextReader, echoes what
// it read, and ends the program itself when it cannot go on:
//   no stem                -> "empty filename" and a usage line, exit 1
//   a file cannot be opened -> "file STEM.cst cannot be opened" (or .dat), exit 1
//   an invalid token       -> RunError 106, the lines written so far kept
//   .dat data that end inside a point -> after the .cst echo, "file STEM.dat
//                             holds an odd number of values: the last point
//                             is incomplete", exit 1
//   a tenth guess or point 513 -> RunError 201, nothing stored beyond the arrays
// All arrays are indexed from 1 and checked (RunError 201).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/input_files.h"
#include "common/one_based.h"
#include "common/real.h"

namespace fit {

inline constexpr int MAX_PARAMS = 9;
inline constexpr int MAX_COLUMNS = 3;
// MAX_POINTS, the size of a DataSet, comes with the input files (common).
// A vertex keeps its objective value in the slot after the last parameter.
inline constexpr int MAX_FITTED_PARAMS = MAX_PARAMS - 1;

// Slot k holds parameter k (and slot n + 1 the objective value of a vertex).
using ParamVector = OneBased<Extended, MAX_PARAMS>;
// Column 1 is x, the last used column (columnCount) the observed value.
using DataPoint = OneBased<Extended, MAX_COLUMNS>;
using DataSet = OneBased<DataPoint, MAX_POINTS>;
// The model curve: both arguments by value, the caller's copies untouched.
using ModelFunction = Extended (*)(ParamVector p, DataPoint pt);

struct FitSpec;
class PreparedSumOfSquares;
struct PreparedRoom;

// Values that a model keeps across the fits of one run whose data sets are
// all drawn from one data set (the replicate fits of a bootstrap), so that
// its prepared sum of squares can take them instead of computing them again,
// with the same bits and faults.  Made once, before those fits, by the
// model's shareValues (an allocation of its own); shared by the fits on
// every thread, which must end before it is destroyed.  Each model keeps its
// own kind; a fit given values of another kind goes without them.
class SharedModelValues {
 public:
  virtual ~SharedModelValues() = default;
};

// A model as the fits see it, described once beside the model's definition
// (PLATEAU_MODEL, plateau_model.h): its value function and what it offers
// beyond it.  A record with only `value` fits point by point.
struct ModelDescriptor {
  ModelFunction value = nullptr;
  // Builds the model's prepared sum of squares for one fit on `points` in
  // `room` and returns it; nullptr when this fit must go point by point.
  // `shared` (may be nullptr) holds the values kept across fits.  nullptr:
  // the model has no prepared sum of squares.
  PreparedSumOfSquares* (*prepareSumOfSquares)(const FitSpec& fitSpec, const DataSet& points,
                                               SharedModelValues* shared,
                                               PreparedRoom& room) = nullptr;
  // Makes the values kept across the fits drawn from `points`; nullptr when
  // there are none to keep for this problem or their memory cannot be had.
  // nullptr: the model never shares values across fits.
  std::unique_ptr<SharedModelValues> (*shareValues)(const FitSpec& fitSpec,
                                                    const DataSet& points) = nullptr;

  // The model's value at p and pt.
  Extended operator()(ParamVector p, DataPoint pt) const { return value(p, pt); }
};

struct FitProblem {
  std::uint8_t paramCount = 0;   // starting guesses read
  std::uint8_t columnCount = 0;  // values per point; set to 2 by ReadProblem
  std::int16_t pointCount = 0;   // data points read
  std::int32_t iterationLimit = 0;
  Extended errorBound = 0.0L;
  ParamVector startValues;  // slots 1..paramCount
  DataSet points;           // points 1..pointCount, columns 1..columnCount
  ModelDescriptor model;    // set by the driver before ReadProblem
};

// One fit as the minimiser takes it: the model, the counts, the limit and the
// bound.  The data set and the start vector travel apart, since they change
// from fit to fit.  Spell a FitSpec with designated initializers (or take it
// from a problem), so that no two counts can change places unseen.
struct FitSpec {
  ModelDescriptor model;
  std::uint8_t columnCount = 0;  // the observed value's column
  std::uint8_t paramCount = 0;   // n, the parameters fitted
  std::int16_t pointCount = 0;   // m, the points of each data set
  std::int32_t iterationLimit = 0;
  Extended errorBound = 0.0L;
};

// The fit of `problem`: its model, counts, limit and bound.
FitSpec FitSpecOf(const FitProblem& problem);

// A model may come with a prepared sum of squares: an object that takes from
// the data set of one fit, once, what stays the same from one evaluation of
// the objective to the next, and then forms the objective of each vertex
// faster than the point-by-point loop
//     v[n + 1] := 0
//     for k = 1..pointCount: d := model(v, point k) - point k[columnCount];
//                            v[n + 1] := v[n + 1] + d * d
//     checkpoint
// but with the same bits, and with the same fault (code, and the evaluation
// it arises in) whatever step of the model would raise it.  It lives in a
// PreparedRoom on the stack of the fit and allocates nothing.
class PreparedSumOfSquares {
 public:
  // v[n + 1] := the sum of squared residuals at v[1..n], checkpoint included.
  virtual void Evaluate(ParamVector& v) = 0;

 protected:
  ~PreparedSumOfSquares() = default;
};

// Room for one prepared sum of squares, kept by the fit that uses it.
struct PreparedRoom {
  static constexpr std::size_t BYTES = 40 * 1024;
  alignas(64) std::byte bytes[BYTES];
};

// The prepared sum of squares of fitSpec.model for one fit on points
// 1..pointCount of `points`, built in `room`; nullptr when the model has none
// or this fit must go point by point.  `points`, `shared` and `room` must
// outlive the returned object.
PreparedSumOfSquares* PrepareSumOfSquares(const FitSpec& fitSpec, const DataSet& points,
                                          SharedModelValues* shared, PreparedRoom& room);

// The values fitSpec.model keeps across the fits drawn from `points`; nullptr
// when it keeps none (the fits then compute every value).
std::unique_ptr<SharedModelValues> ShareModelValues(const FitSpec& fitSpec, const DataSet& points);

// Fills `problem` from STEM.cst and STEM.dat of `stem` (the run's stem,
// input_files.h) and writes the echo of both files.  Returns only when both
// files were read.
void ReadProblem(FitProblem& problem, const std::string& stem);

// The drivers' first echo line: " reading files STEM.cst and STEM.dat" with
// the stem argument as it stands (not cut to the stem's 60 characters).
void WriteReadingFilesLine(const std::string& stemArgument);

// The drivers' own echo of a read problem, after their first line(s):
// the counts, the limits, the data and the starting guesses.
void WriteProblemEcho(const FitProblem& problem);

// How many points a fit needs: curvefit's error estimate divides by N - P,
// while bootfit's spreads come from the replicates, not from the residuals.
enum class PointsNeeded {
  AtLeastOne,          // bootfit
  MoreThanParameters,  // curvefit
};

// Ends the program with one line and exit status 1 when the problem cannot be
// fitted: no guesses, more than 8, no points, (with MoreThanParameters) no
// more points than parameters, or a search that could never end.
void RefuseUnfittableProblem(const FitProblem& problem, PointsNeeded pointsNeeded);

}  // namespace fit
