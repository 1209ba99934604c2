#include "curvecalc/curvecalc.h"

#include <memory>
#include <string>

#include "curvecalc/options.h"

namespace fit::calc {

void ReadCalcData(const std::string& stem, CalcPoints& points, std::int16_t& pointCount) {
  TextReader reader;
  OpenInputOrRefuse(reader, stem + ".dat");
  pointCount = 0;
  while (!reader.AtEndOfData()) {
    // Point MAX_POINTS + 1 stops with 201 before any of its tokens is read.
    CalcPoint& point = points.at(pointCount + 1);
    ++pointCount;
    point[1] = reader.ReadReal();
    point[2] = ReadPointValue(reader, 2, stem);
  }
  reader.Close();
}

Extended CalcModel(CalcParams params, CalcPoint point) {
  const Extended L = LN10_APPROX;
  const Extended x1 = point[1];
  const Extended x2 = point[2];
  const Extended a = Exp(L * (x1 - X_CENTRE));
  const Extended b = Exp(L * (-params[1]));
  const Extended c = a * (b * Exp(L * params[2]));
  const Extended d = Exp(L * params[3]) * (x2 * b);
  const Extended e = Exp(L * params[4]) * (a * (x2 * b));
  const Extended s = e + (d + (c + b));
  // Ln reports an earlier overflow before its own fault, and Checked any
  // overflow that left s infinite: an overflow is the fault reported.
  return Checked(-Ln(s) / L);
}

}  // namespace fit::calc

namespace fit {

void RunCurveCalc(const CurveCalcRequest& request) {
  // The points of the run, read once and kept to the end, off the stack
  // (they take 32 KB).
  const std::unique_ptr<calc::CalcPoints> held = std::make_unique<calc::CalcPoints>();
  calc::CalcPoints& calcPoints = *held;
  std::int16_t calcPointCount = 0;
  calc::ReadCalcData(request.stem, calcPoints, calcPointCount);
  const calc::CalcParams params = calc::CALC_PARAMS;
  for (int i = 1; i <= calcPointCount; ++i) {
    const calc::CalcPoint& point = calcPoints[i];
    const Extended y = calc::CalcModel(params, point);
    WriteLine(FormatFixed(point[1], 4, 1) + FormatFixed(y, 6, 3));
  }
  FinishCurveCalcOptions(request, calcPoints, calcPointCount);
}

}  // namespace fit
