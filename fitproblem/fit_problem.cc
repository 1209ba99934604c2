/*
 * Builds a FitProblem from the files of a stem, echoing what it reads, and supplies what a fit
 * asks of a problem afterwards. ReadProblem fills the constants, guesses and points;
 * UnfittableReason then judges the counts and limits it left, and RefuseUnfittableProblem ends the
 * program on them. SumOfSquares evaluates the model over the points. HeldParameterModel wraps a
 * model so that one parameter stays fixed while the others are renumbered without a gap. Points,
 * guesses and parameters are all counted from 1.
 */
#include "fitproblem/fit_problem.h"

#include <string>
#include <string_view>

#include "common/fields.h"
#include "common/input_files.h"

namespace fit {

namespace {

// The file gives the limit, the bound and then guesses up to its end, so the number of guesses
// sets paramCount. Each value is echoed as soon as it is read; if a later one stops the program,
// the lines before it are already written.
void ReadConstants(FitProblem& problem, TextReader& reader) {
  problem.desc.iterationLimit = reader.ReadInteger();
  WriteLine("maximum number iterations is := " + FormatInteger(problem.desc.iterationLimit, 6));
  problem.desc.errorBound = reader.ReadReal();
  WriteLine("max. error.: " + FormatScientific(problem.desc.errorBound, 23));
  WriteLine("start coord.:");
  problem.desc.paramCount = 0;
  while (!reader.AtEndOfData()) {
    // A guess beyond the model's slots (the plateau's tenth) stops it: 201.
    problem.desc.paramCount = Narrow<std::uint8_t>(problem.desc.paramCount + 1);
    const int k = problem.desc.paramCount;
    problem.GuessSlot(k) = reader.ReadReal();
    const Extended guess = problem.guesses[k];
    WriteLine(FormatInteger(k, 4) + FormatChar(' ', 0) + FormatScientific(guess, 12));
  }
}

// Needs columnCount set beforehand, as ReadProblem does, since it decides how many values make a
// point. An empty file leaves pointCount at 0, which UnfittableReason turns down later.
void ReadPoints(FitProblem& problem, TextReader& text, const std::string& stem) {
  problem.desc.pointCount = 0;
  while (!text.AtEndOfData()) {
    // Point 513 finds no slot: the checked index stops the program (201).
    problem.desc.pointCount = Narrow<std::int16_t>(problem.desc.pointCount + 1);
    DataPoint& point = problem.points.at(problem.desc.pointCount);
    for (int j = 1; j <= problem.desc.columnCount; ++j) point.at(j) = ReadPointValue(text, j, stem);
  }
}

}  // namespace

void ReadProblem(FitProblem& problem, const std::string& stem) {
  problem.desc.columnCount = 2;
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

  // Opened only after the constants are read, echoed and closed, so a refusal of the .dat file
  // comes after the echo of the .cst file. The points are echoed once all are in.
  TextReader data;
  OpenInputOrRefuse(data, stem + ".dat");
  ReadPoints(problem, data, stem);
  WriteLine("data:");
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    std::string line;
    for (int j = 1; j <= problem.desc.columnCount; ++j)
      line += FormatScientific(problem.points[i][j], 23);
    WriteLine(line);
  }
  WriteLine(FormatInteger(problem.desc.paramCount, 0) + " parameters and " +
            FormatInteger(problem.desc.pointCount, 0) + " points");
  data.Close();
}

void WriteReadingFilesLine(const std::string& argument) {
  WriteLine(" reading files " + argument + ".cst and " + argument + ".dat");
}

void WriteProblemEcho(const FitProblem& problem) {
  WriteLine(FormatInteger(problem.desc.paramCount, 0) + " parameters");
  WriteLine(FormatInteger(problem.desc.pointCount, 0) + " data points");
  WriteLine(" maximum number iterations is " + FormatInteger(problem.desc.iterationLimit, 6));
  WriteLine(" maximum error is             " + FormatScientific(problem.desc.errorBound, 6));
  WriteLine(" data:");
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    std::string line;
    for (int j = 1; j <= problem.desc.columnCount; ++j)
      line += FormatScientific(problem.points[i][j], 13);
    WriteLine(line);
  }
  WriteLine(" starting guesses:");
  for (int k = 1; k <= problem.desc.paramCount; ++k)
    WriteLine(FormatInteger(k, 4) + " " + FormatScientific(problem.guesses[k], 12));
}

// Gives the first reason that applies, or an empty string when the problem can be fitted. The
// order counts: with no guesses and no points, it is the missing guesses that are reported.
std::string UnfittableReason(const FitProblem& problem, PointsNeeded pointsNeeded) {
  if (problem.desc.paramCount == 0) return "no starting guesses to fit";
  if (problem.desc.paramCount > problem.desc.model.MostParams())
    return "at most " + FormatInteger(problem.desc.model.MostParams(), 0) +
           " parameters can be fitted";
  if (problem.desc.pointCount <= 0) return "no data points to fit";
  // Equal counts are refused too: 3 points for 3 parameters leave no degrees of freedom. A caller
  // that passes another PointsNeeded skips this test, but not the one for no points at all.
  if (pointsNeeded == PointsNeeded::MoreThanParameters &&
      problem.desc.pointCount <= problem.desc.paramCount)
    return "too few data points: " + FormatInteger(problem.desc.pointCount, 0) + " points for " +
           FormatInteger(problem.desc.paramCount, 0) + " parameters";
  // Written as !(bound > 0) so that a bound that is not a number is caught as well. Limit 0 with
  // bound 0 gives this text; limit 0 with bound 1e-10 gives the one below.
  if (problem.desc.iterationLimit < 1 && !(problem.desc.errorBound > 0.0L))
    return "the search cannot end: iteration limit below 1 and error bound not positive";
  // A curve through every point (its sum of squares left at the rounding
  // of the values) or a bound below the arithmetic's reach never meets the
  // relative test: without a limit such a search would run for ever.
  if (problem.desc.iterationLimit < 1) return "the search may never end: iteration limit below 1";
  return {};
}

void RefuseUnfittableProblem(const FitProblem& problem, PointsNeeded pointsNeeded) {
  const std::string reason = UnfittableReason(problem, pointsNeeded);
  if (!reason.empty()) {
    WriteLine(reason);
    StopProgram(1);
  }
}

// The visitor is empty because VisitResiduals returns the sum itself. A fault in the model is
// reported at modelPlace, one in the finished sum at sumPlace.
Extended SumOfSquares(const FitProblem& problem, const ParamVector& v, FaultPlace modelPlace,
                      FaultPlace sumPlace) {
  const Extended sum = VisitResiduals(problem.desc.model, problem.points, problem.desc.pointCount,
                                      problem.desc.columnCount, v, modelPlace,
                                      [](int, const DataPoint&, Extended, Extended) {});
  return Checked(sum, sumPlace);
}

std::string ParameterName(int k) {
  std::string name = std::to_string(k);
  name.insert(name.begin(), 'p');
  return name;
}

std::string ModelDescriptor::Name(int k) const {
  return name != nullptr ? name(context, k) : ParameterName(k);
}

// True as soon as one name differs from the default. A model whose own names are just p1, p2 and
// so on counts as unnamed, and so does any model when count is 0.
bool ModelDescriptor::NamesParameters(int count) const {
  if (name == nullptr) return false;
  for (int k = 1; k <= count; ++k)
    if (Name(k) != ParameterName(k)) return true;
  return false;
}

// `entering` counts the held parameter too, so the wrapped model has entering - 1 free ones. With
// entering 4 and held 2, the free parameters 1, 2, 3 stand for 1, 3, 4 of the full model.
HeldParameterModel::HeldParameterModel(const ModelDescriptor& model, int entering,
                                       const ParamVector& at, int held, Extended value)
    : model_(model), entering_(entering), held_(held), full_(at) {
  full_.at(held) = value;
}

// The descriptor carries a pointer to this object, which therefore has to outlive it and stay
// where it is. The derivative functions are set only when the inner model has them, because they
// call straight through to it.
ModelDescriptor HeldParameterModel::Descriptor() const {
  ModelDescriptor held{.valueWith = Value, .context = this};
  if (model_.HasDerivatives()) {
    held.jacobianRow = JacobianRow;
    held.valueAndJacobianRow = ValueAndJacobianRow;
  }
  return held;
}

Extended HeldParameterModel::ValueAndJacobianRow(const void* context, const ParamVector& p,
                                                 const DataPoint& pt, int count, ParamVector& row) {
  const auto& self = *static_cast<const HeldParameterModel*>(context);
  // A fresh copy on each call: the object is reached through a const pointer and keeps its held
  // value, while the free values are written around that slot.
  ParamVector full = self.full_;
  for (int k = 1; k < self.entering_; ++k) full[k < self.held_ ? k : k + 1] = p[k];
  ParamVector fullRow{};
  const Extended y = self.model_.ValueAndJacobianRow(full, pt, self.entering_, fullRow);
  // The inner row covers all entering parameters; the held one's derivative is dropped and those
  // after it move down by one. At most `count` entries are written and the rest of row is left
  // alone.
  for (int k = 1; k <= count && k < self.entering_; ++k)
    row[k] = fullRow[k < self.held_ ? k : k + 1];
  return y;
}

void HeldParameterModel::JacobianRow(const void* context, const ParamVector& p, const DataPoint& pt,
                                     int count, ParamVector& row) {
  const auto& self = *static_cast<const HeldParameterModel*>(context);
  ParamVector full = self.full_;
  for (int k = 1; k < self.entering_; ++k) full[k < self.held_ ? k : k + 1] = p[k];
  ParamVector fullRow{};
  self.model_.JacobianRow(full, pt, self.entering_, fullRow);
  for (int k = 1; k <= count && k < self.entering_; ++k)
    row[k] = fullRow[k < self.held_ ? k : k + 1];
}

// Slots beyond the entering parameters keep the values of the vector given to the constructor, so
// the inner model sees a complete vector.
Extended HeldParameterModel::Value(const void* context, ParamVector p, DataPoint pt) {
  const auto& self = *static_cast<const HeldParameterModel*>(context);
  ParamVector full = self.full_;
  for (int k = 1; k < self.entering_; ++k) full[k < self.held_ ? k : k + 1] = p[k];
  return self.model_(full, pt);
}

// A null result means that the model offers no prepared sum, so callers have to test for it;
// ShareModelValues answers in the same way.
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
