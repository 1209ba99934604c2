#include "fitproblem/fit_problem.h"

#include <string>
#include <string_view>

#include "common/fields.h"

namespace fit {

namespace {

void ReadConstants(FitProblem& problem, TextReader& reader) {
  problem.iterationLimit = reader.ReadInteger();
  WriteLine("maximum number iterations is := " + FormatInteger(problem.iterationLimit, 6));
  problem.errorBound = reader.ReadReal();
  WriteLine("max. error.: " + FormatScientific(problem.errorBound, 23));
  WriteLine("start coord.:");
  problem.paramCount = 0;
  while (!reader.AtEndOfData()) {
    // A tenth guess finds no slot: the checked index stops the program (201).
    problem.paramCount = Narrow<std::uint8_t>(problem.paramCount + 1);
    const int k = problem.paramCount;
    problem.startValues.at(k) = reader.ReadReal();
    WriteLine(FormatInteger(k, 4) + FormatChar(' ', 0) +
              FormatScientific(problem.startValues[k], 12));
  }
}

void ReadPoints(FitProblem& problem, TextReader& reader, const std::string& stem) {
  problem.pointCount = 0;
  while (!reader.AtEndOfData()) {
    // Point 513 finds no slot: the checked index stops the program (201).
    problem.pointCount = Narrow<std::int16_t>(problem.pointCount + 1);
    DataPoint& point = problem.points.at(problem.pointCount);
    for (int j = 1; j <= problem.columnCount; ++j) point.at(j) = ReadPointValue(reader, j, stem);
  }
}

}  // namespace

void ReadProblem(FitProblem& problem, const std::string& stem) {
  problem.columnCount = 2;
  if (stem.empty()) {
    WriteLine("empty filename");
    WriteLine("type fitter fname (cr) - with no extension");
    StopProgram(1);
  }

  {
    TextReader constants;
    OpenInputOrRefuse(constants, stem + ".cst");
    ReadConstants(problem, constants);
    constants.Close();
  }

  TextReader data;
  OpenInputOrRefuse(data, stem + ".dat");
  ReadPoints(problem, data, stem);
  WriteLine("data:");
  for (int i = 1; i <= problem.pointCount; ++i) {
    std::string line;
    for (int j = 1; j <= problem.columnCount; ++j)
      line += FormatScientific(problem.points[i][j], 23);
    WriteLine(line);
  }
  WriteLine(FormatInteger(problem.paramCount, 0) + " parameters and " +
            FormatInteger(problem.pointCount, 0) + " points");
  data.Close();
}

void WriteReadingFilesLine(const std::string& argument) {
  WriteLine(" reading files " + argument + ".cst and " + argument + ".dat");
}

void WriteProblemEcho(const FitProblem& problem) {
  WriteLine(FormatInteger(problem.paramCount, 0) + " parameters");
  WriteLine(FormatInteger(problem.pointCount, 0) + " data points");
  WriteLine(" maximum number iterations is " + FormatInteger(problem.iterationLimit, 6));
  WriteLine(" maximum error is             " + FormatScientific(problem.errorBound, 6));
  WriteLine(" data:");
  for (int i = 1; i <= problem.pointCount; ++i) {
    std::string line;
    for (int j = 1; j <= problem.columnCount; ++j)
      line += FormatScientific(problem.points[i][j], 13);
    WriteLine(line);
  }
  WriteLine(" starting guesses:");
  for (int k = 1; k <= problem.paramCount; ++k)
    WriteLine(FormatInteger(k, 4) + " " + FormatScientific(problem.startValues[k], 12));
}

void RefuseUnfittableProblem(const FitProblem& problem, PointsNeeded pointsNeeded) {
  const char* reason = nullptr;
  std::string tooFew;
  if (problem.paramCount == 0) {
    reason = "no starting guesses to fit";
  } else if (problem.paramCount > MAX_FITTED_PARAMS) {
    reason = "at most 8 parameters can be fitted";
  } else if (problem.pointCount <= 0) {
    reason = "no data points to fit";
  } else if (pointsNeeded == PointsNeeded::MoreThanParameters &&
             problem.pointCount <= problem.paramCount) {
    tooFew = "too few data points: " + FormatInteger(problem.pointCount, 0) + " points for " +
             FormatInteger(problem.paramCount, 0) + " parameters";
    reason = tooFew.c_str();
  } else if (problem.iterationLimit < 1 && !(problem.errorBound > 0.0L)) {
    reason = "the search cannot end: iteration limit below 1 and error bound not positive";
  } else if (problem.iterationLimit < 1) {
    // A curve through every point (its sum of squares left at the rounding
    // of the values) or a bound below the arithmetic's reach never meets the
    // relative test: without a limit such a search would run for ever.
    reason = "the search may never end: iteration limit below 1";
  }
  if (reason != nullptr) {
    WriteLine(reason);
    StopProgram(1);
  }
}

FitSpec FitSpecOf(const FitProblem& problem) {
  return FitSpec{.model = problem.model,
                 .columnCount = problem.columnCount,
                 .paramCount = problem.paramCount,
                 .pointCount = problem.pointCount,
                 .iterationLimit = problem.iterationLimit,
                 .errorBound = problem.errorBound};
}

PreparedSumOfSquares* PrepareSumOfSquares(const FitSpec& fitSpec, const DataSet& points,
                                          SharedModelValues* shared, PreparedRoom& room) {
  if (fitSpec.model.prepareSumOfSquares == nullptr) return nullptr;
  return fitSpec.model.prepareSumOfSquares(fitSpec, points, shared, room);
}

std::unique_ptr<SharedModelValues> ShareModelValues(const FitSpec& fitSpec, const DataSet& points) {
  if (fitSpec.model.shareValues == nullptr) return nullptr;
  return fitSpec.model.shareValues(fitSpec, points);
}

}  // namespace fit
