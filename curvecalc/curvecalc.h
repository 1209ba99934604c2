// curvecalc: tabulates one fixed model curve over the points of a data file.
//
//   curvecalc STEM
//
// reads STEM.dat (STEM is argument 1 cut to 60 characters; further arguments
// are ignored, a missing one gives the name ".dat") and writes, for every
// point in file order, one line: column 1 as a fixed field of width 4 with 1
// decimal, directly followed by CalcModel(CALC_PARAMS, point) as a fixed field
// of width 6 with 3 decimals, then CR LF.  No header, no closing line.
//
// The data file is a sequence of real tokens taken two at a time, whatever
// the lines: the first of a pair goes into column 1, the second into column 2.
// All points are read before the first line is written.
//
// Ends:
//   - the file cannot be opened (missing, refused, or a directory): the line
//     "file STEM.dat cannot be opened" and exit status 1;
//   - data that end where a point's second value is due: the one line
//     "file STEM.dat holds an odd number of values: the last point is
//     incomplete" and exit status 1;
//   - an invalid token: RunError 106, no line written;
//   - a 513th point: RunError 201, no line written;
//   - a point without a model value: RunError 205 when an exponential
//     overflows, 207 when the sum under the logarithm is zero or negative;
//     the lines of the points before it stay;
//   - otherwise exit status 0 after the last line.
#pragma once

#include <cstdint>

#include "common/common.h"

namespace fit::calc {

// MAX_POINTS, MAX_STEM_LENGTH and LN10_APPROX are those of the shared layer.
inline constexpr int MAX_COLUMNS = 4;  // only columns 1 and 2 are filled
inline constexpr int CALC_PARAM_COUNT = 4;
// The x at which the model's transition terms are centred.
inline constexpr Extended X_CENTRE = 14.0L;

using CalcPoint = OneBased<Extended, MAX_COLUMNS>;
using CalcParams = OneBased<Extended, CALC_PARAM_COUNT>;
using CalcPoints = OneBased<CalcPoint, MAX_POINTS>;

// The built-in parameters p1..p4, each the extended real nearest the decimal.
inline constexpr CalcParams CALC_PARAMS = {{8.16683L, 3.11006L, 1.08161L, 6.81774L}};

// Reads STEM.dat of `stem` into points 1..pointCount (columns 1 and 2).  Ends the
// program itself when the file cannot be opened, holds an invalid token or
// more than MAX_POINTS points.
void ReadCalcData(const std::string& stem, CalcPoints& points, std::int16_t& pointCount);

// With L = LN10_APPROX, x1 and x2 the point's columns 1 and 2, in this order:
//   a := exp(L (x1 - 14)); b := exp(-L p1); c := a (b exp(L p2));
//   d := exp(L p3) (x2 b); e := exp(L p4) (a (x2 b)); s := e + (d + (c + b));
//   result := -ln(s) / L
// that is p1 - log10(1 + 10^(p2 + x1 - 14) + x2 10^p3 + x2 10^(p4 + x1 - 14))
// with L read as ln 10.  An overflow stops the program with 205, s <= 0 with
// 207.  Columns 3 and 4 are not read.
Extended CalcModel(CalcParams params, CalcPoint point);

}  // namespace fit::calc

namespace fit {

struct CurveCalcRequest;  // options.h

// The program for the options read before it: reads the points, then
// evaluates and writes one line each, then does what the options ask for.
// Returns after that; the caller ends the program.
void RunCurveCalc(const CurveCalcRequest& request);

}  // namespace fit
