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
#include <string_view>

#include "common.h"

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

struct FitProblem {
  std::uint8_t paramCount = 0;   // starting guesses read
  std::uint8_t columnCount = 0;  // values per point; set to 2 by ReadProblem
  std::int16_t pointCount = 0;   // data points read
  std::int32_t iterationLimit = 0;
  Extended errorBound = 0.0L;
  ParamVector startValues;        // slots 1..paramCount
  DataSet points;                 // points 1..pointCount, columns 1..columnCount
  ModelFunction model = nullptr;  // set by the driver before ReadProblem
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

// Builds the prepared sum of squares of `model` for one fit on points
// 1..pointCount of `points` in `room`, and returns it; nullptr when the model
// has none, or when this fit must go point by point.  `points` must outlive
// the returned object.
PreparedSumOfSquares* PrepareSumOfSquares(ModelFunction model, PreparedRoom& room, int columnCount,
                                          int paramCount, int pointCount, const DataSet& points);

// Model values kept across the fits of one run whose data sets are all
// drawn from `points` (the replicate fits of a bootstrap), by a model whose
// prepared sum of squares can take them instead of computing them again,
// with the same bits and faults.  Allocated once, here, and shared by the
// fits on every thread until destruction; when the model keeps none or the
// memory cannot be had, the fits compute every value.  One at a time; the
// fits that use it must end before it does.
class SharedModelValues {
 public:
  SharedModelValues(ModelFunction model, int paramCount, int pointCount, const DataSet& points);
  ~SharedModelValues();
  SharedModelValues(const SharedModelValues&) = delete;
  SharedModelValues& operator=(const SharedModelValues&) = delete;

 private:
  void* table_ = nullptr;
  void (*release_)(void* table) = nullptr;
};

// Fills `problem` from the files named by command-line argument 1 and writes
// the echo of both files.  Returns only when both files were read.
void ReadProblem(FitProblem& problem);

// The drivers' first echo line: " reading files STEM.cst and STEM.dat" with
// argument 1 as it stands (not cut to the stem's 60 characters).
void WriteReadingFilesLine();

// The drivers' own echo of a read problem, after their first line(s):
// the counts, the limits, the data and the starting guesses.
void WriteProblemEcho(const FitProblem& problem);

// Ends the program with one line and exit status 1 when the problem cannot be
// fitted: no guesses, more than 8, no points, (when `needMorePointsThanParams`)
// no more points than parameters, or a search that could never end.
void RefuseUnfittableProblem(const FitProblem& problem, bool needMorePointsThanParams);

}  // namespace fit
