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
//   a guess beyond the model's GuessSlots() (the plateau's tenth) or point 513
//                          -> RunError 201, nothing stored beyond the arrays
// All arrays are indexed from 1 and checked (RunError 201).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/input_files.h"
#include "common/one_based.h"
#include "common/real.h"

namespace fit {

// The most parameters a fit takes (a formula's); the plateau takes at most
// MAX_PLATEAU_PARAMS.
inline constexpr int MAX_FITTED_PARAMS = 16;
// The slots of a vector: a vertex keeps its objective value in the slot
// after the last parameter.
inline constexpr int MAX_PARAMS = MAX_FITTED_PARAMS + 1;
// STEM.cst holds at most 9 starting guesses for the plateau (a tenth is
// RunError 201), of which 8 can be fitted.
inline constexpr int MAX_PLATEAU_GUESSES = 9;
inline constexpr int MAX_PLATEAU_PARAMS = MAX_PLATEAU_GUESSES - 1;
inline constexpr int MAX_COLUMNS = 3;
// MAX_POINTS, the size of a DataSet, comes with the input files (common).

// Slot k holds parameter k (and slot n + 1 the objective value of a vertex).
using ParamVector = OneBased<Extended, MAX_PARAMS>;
// Column 1 is x, the last used column (columnCount) the observed value.
using DataPoint = OneBased<Extended, MAX_COLUMNS>;
using DataSet = OneBased<DataPoint, MAX_POINTS>;
// The model curve: both arguments by value, the caller's copies untouched.
using ModelFunction = Extended (*)(ParamVector p, DataPoint pt);

struct FitSpec;
struct PointWeights;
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

// The value of a model with run-time state (a parsed formula, a named
// model's constants, a parameter held at a value): `context` is the
// descriptor's own.
using ModelFunctionWith = Extended (*)(const void* context, ParamVector p, DataPoint pt);

// A model as the fits and the inference see it, described once beside the
// model's definition (PLATEAU_MODEL, plateau_model.h).  Only a value is
// needed: `value` for a model without state, or `valueWith` and its
// `context`.  Everything else is optional and says what the model offers:
//
//   entering     how many of the parameters 1..paramCount enter the model
//                (the others are carried along but neither fitted nor
//                judged); nullptr: all of them
//   readsSlots   the slots the model reads whatever paramCount is; a model
//                that reads more slots than it is given parameters takes the
//                objective slot as a parameter (0: paramCount)
//   name         the name of parameter k in texts; nullptr: "p1", "p2", ...
//   jacobianRow  the exact derivatives of the model in parameters 1..count
//                at a point (row[k] = dy/dp_k); nullptr: the inference gives
//                no standard errors or intervals
//   prepareSumOfSquares, shareValues  a faster objective (below)
//
// A new model plugs in by one such record: free functions for a fixed model,
// or a context (an object that outlives every fit and inference that uses
// the descriptor: the model library's parsed formula, say) passed to
// valueWith, entering, name and jacobianRow.  The profile of the inference
// needs no more than this: it holds a parameter by wrapping the descriptor
// (HeldParameterModel).
struct ModelDescriptor {
  ModelFunction value = nullptr;
  ModelFunctionWith valueWith = nullptr;
  const void* context = nullptr;
  int (*entering)(const void* context, int paramCount) = nullptr;
  int readsSlots = 0;
  std::string (*name)(const void* context, int k) = nullptr;
  void (*jacobianRow)(const void* context, const ParamVector& p, const DataPoint& pt, int count,
                      ParamVector& row) = nullptr;
  // The value and the derivatives in one pass, the value the same bits as
  // the model's value (a minimiser needs both at every trial vector);
  // nullptr: the value, then jacobianRow.
  Extended (*valueAndJacobianRow)(const void* context, const ParamVector& p, const DataPoint& pt,
                                  int count, ParamVector& row) = nullptr;
  // The parameters are in units of their own (a formula's Vm and K), not in
  // one unit as the plateau's p1 and p2 (both log10 of the data's units):
  // the inference's test of determination then takes J's columns scaled to
  // length 1, so that its verdict does not hang on the units chosen.
  bool ownUnits = false;
  // The column of a point that holds the number (1, 2, ...) of the group the
  // point belongs to, for a model fitted to several groups at once whose
  // points are consecutive per group (models/shared_model.h): a bootstrap
  // then draws every replicate within each group.  0: no groups.
  int groupColumn = 0;
  // The starting guesses STEM.cst may hold for the model, one more than the
  // parameters a fit of it can take (a guess beyond is RunError 201); 0:
  // MAX_PLATEAU_GUESSES, the plateau's.
  int guessSlots = 0;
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
  Extended operator()(ParamVector p, DataPoint pt) const {
    return value != nullptr ? value(p, pt) : valueWith(context, p, pt);
  }
  // The parameters among 1..paramCount that enter the model.
  int Entering(int paramCount) const {
    return entering != nullptr ? entering(context, paramCount) : paramCount;
  }
  // The slots the model reads with paramCount parameters.
  int SlotsRead(int paramCount) const { return readsSlots > 0 ? readsSlots : paramCount; }
  // The guesses STEM.cst may hold, and the most parameters a fit takes.
  int GuessSlots() const { return guessSlots > 0 ? guessSlots : MAX_PLATEAU_GUESSES; }
  int MostParams() const { return GuessSlots() - 1; }
  // The name of parameter k.
  std::string Name(int k) const;
  // True when some parameter among 1..count has a name of the model's own,
  // not "pk" (the plateau, weighted or not, has none).
  bool NamesParameters(int count) const;
  bool HasDerivatives() const { return jacobianRow != nullptr; }
  // row[1..count] := the derivatives at p and pt (REQUIRES: HasDerivatives).
  void JacobianRow(const ParamVector& p, const DataPoint& pt, int count, ParamVector& row) const {
    jacobianRow(context, p, pt, count, row);
  }
  // The value at p and pt, and row[1..count] as JacobianRow gives it
  // (REQUIRES: HasDerivatives).
  Extended ValueAndJacobianRow(const ParamVector& p, const DataPoint& pt, int count,
                               ParamVector& row) const {
    if (valueAndJacobianRow != nullptr) return valueAndJacobianRow(context, p, pt, count, row);
    const Extended y = (*this)(p, pt);
    jacobianRow(context, p, pt, count, row);
    return y;
  }
};

// "p1", "p2", ...: the name of parameter k of a model that names none.
std::string ParameterName(int k);

// The minimiser of a fit: the downhill simplex (simplex/) or the
// Levenberg-Marquardt on the model's exact Jacobian (levmar/).
enum class FitMethod : std::uint8_t { Simplex, LevenbergMarquardt };

// One fit as the minimiser takes it: the model, the counts, the limit and the
// bound.  The data set and the start vector travel apart, since they change
// from fit to fit.  Spell a FitSpec with designated initializers, so that no
// two counts can change places unseen.
struct FitSpec {
  ModelDescriptor model;
  std::uint8_t columnCount = 0;  // the observed value's column
  std::uint8_t paramCount = 0;   // n, the parameters fitted
  std::int16_t pointCount = 0;   // m, the points of each data set
  std::int32_t iterationLimit = 0;
  Extended errorBound = 0.0L;
  FitMethod method = FitMethod::Simplex;  // the limit serves both; the bound only the simplex
};

// The problem of a run: the fit, its data and the starting guesses as read
// (the fit's result is apart, in a FitResult: simplex.h).
struct FitProblem {
  FitSpec desc;         // model (set by the driver before ReadProblem), counts,
                        // limit and bound; columnCount set to 2 by ReadProblem
  ParamVector guesses;  // slots 1..desc.paramCount
  DataSet points;       // points 1..desc.pointCount, columns 1..desc.columnCount
  // A weighted problem's weights and its points as read (weights.h);
  // nullptr for unit weights.
  const PointWeights* weights = nullptr;

  // Guess k as STEM.cst fills it: beyond the model's GuessSlots() (the
  // plateau's tenth) RunError 201 at `where`, nothing stored.
  Extended& GuessSlot(int k, std::source_location where = std::source_location::current()) {
    if (k < 1 || k > desc.model.GuessSlots()) [[unlikely]]
      RangeFault(where);
    return guesses[k];
  }
};

// The residuals of points 1..count of `points` at v under `model`, with the
// observed value in column `column`, in point order: for each, visit(i,
// point, modelValue, residual), the model value checked at `modelPlace` and
// the residual observed - model.  Returns the sum of the squared residuals,
// summed from point 1 up and not checked.  The one place where residuals
// and their sum of squares are formed: the report, the summary, the picture
// and the inference take them from here.
template <class Visit>
Extended VisitResiduals(const ModelDescriptor& model, const DataSet& points, int count, int column,
                        const ParamVector& v, FaultPlace modelPlace, Visit&& visit) {
  Extended sum = 0.0L;
  for (int i = 1; i <= count; ++i) {
    const DataPoint& point = points[i];
    const Extended modelValue = Checked(model(v, point), modelPlace);
    const Extended residual = point[column] - modelValue;
    sum = sum + residual * residual;
    visit(i, point, modelValue, residual);
  }
  return sum;
}

// The sum of squared residuals of `problem` at v (VisitResiduals), every
// model value checked at `modelPlace` and the sum at `sumPlace`.
Extended SumOfSquares(const FitProblem& problem, const ParamVector& v,
                      FaultPlace modelPlace = std::source_location::current(),
                      FaultPlace sumPlace = std::source_location::current());

// The model of `model` with parameter `held` (1..entering) fixed at `value`:
// its parameters are the others that enter `model`, in order, and every slot
// that `model` reads beyond them is taken from `at`.  What the profile of a
// parameter refits.  `model` must outlive this object, and this object every
// use of its descriptor.
class HeldParameterModel {
 public:
  HeldParameterModel(const ModelDescriptor& model, int entering, const ParamVector& at, int held,
                     Extended value);
  HeldParameterModel(const HeldParameterModel&) = delete;
  HeldParameterModel& operator=(const HeldParameterModel&) = delete;

  // The held model, its context this object.
  ModelDescriptor Descriptor() const;
  // Its parameters: entering - 1.
  int ParamCount() const { return entering_ - 1; }

 private:
  static Extended Value(const void* context, ParamVector p, DataPoint pt);
  // The derivatives in the free parameters (given when `model` has its own).
  static void JacobianRow(const void* context, const ParamVector& p, const DataPoint& pt, int count,
                          ParamVector& row);
  static Extended ValueAndJacobianRow(const void* context, const ParamVector& p,
                                      const DataPoint& pt, int count, ParamVector& row);

  const ModelDescriptor& model_;
  int entering_;
  int held_;
  ParamVector full_;  // `at` with slot held_ := value
};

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
// fitted: no guesses, more than the model takes (the plateau: 8), no points, (with
// MoreThanParameters) no more points than parameters, or a search that could never end.
void RefuseUnfittableProblem(const FitProblem& problem, PointsNeeded pointsNeeded);

// The line RefuseUnfittableProblem writes for `problem`, or an empty text
// when it can be fitted.
std::string UnfittableReason(const FitProblem& problem, PointsNeeded pointsNeeded);

}  // namespace fit
