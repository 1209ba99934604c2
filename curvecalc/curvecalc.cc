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

namespace {

// The place a failed file of --csv shows with --model.
constexpr FaultSite MODEL_TABLE_FILE{UnitNumber("curvecalc/curvecalc.cc"), 0x0100};

[[noreturn]] void Refuse(const std::string& line) {
  WriteLine(line);
  StopProgram(1);
}

// --model: the x values of STEM.dat, one token each, and the model at the
// values of --param; a parameter without one is refused before anything is
// read.
void RunModelTable(const CurveCalcRequest& request) {
  const std::unique_ptr<ModelAsDescriptor> chosen = ChooseModelOrRefuse(request.model);
  const ModelDescriptor model = chosen != nullptr ? chosen->Descriptor() : PLATEAU_MODEL;
  const int count = chosen != nullptr ? chosen->ParamCount() : 2;
  ParamVector p{};
  OneBased<bool, MAX_PARAMS> known{};
  for (const ParamSetting& setting : request.model.settings) {
    int k = 0;
    for (int j = 1; j <= count; ++j)
      if (model.Name(j) == setting.name) k = j;
    if (k == 0) {
      std::string names;
      for (int j = 1; j <= count; ++j) names += (j > 1 ? ", " : "") + model.Name(j);
      Refuse("--param: '" + setting.name + "' is not a parameter of the model (" + names + ")");
    }
    p[k] = setting.value;
    known[k] = true;
  }
  for (int k = 1; k <= count; ++k)
    if (!known[k])
      Refuse("no value for " + model.Name(k) + ": give it as --param " + model.Name(k) + "=VALUE");

  const std::unique_ptr<DataSet> held = std::make_unique<DataSet>();
  DataSet& points = *held;
  int pointCount = 0;
  TextReader reader;
  OpenInputOrRefuse(reader, request.stem + ".dat");
  while (!reader.AtEndOfData()) {
    DataPoint& point = points.at(pointCount + 1);
    ++pointCount;
    point[1] = reader.ReadReal();
  }
  reader.Close();
  FileText file;
  file.WriteLine("point,x,value");
  for (int i = 1; i <= pointCount; ++i) {
    const Extended y = Checked(model(p, points[i]));
    WriteLine(FormatScientific(points[i][1], 13) + " " + FormatScientific(y, 23));
    file.WriteLine(std::to_string(i) + "," + FormatExact(points[i][1]) + "," + FormatExact(y));
  }
  OptionOutputs outputs;
  if (request.csv) outputs.Add(*request.csv, file.Text(), MODEL_TABLE_FILE);
  outputs.PlaceAll();
}

}  // namespace

void RunCurveCalc(const CurveCalcRequest& request) {
  if (request.model.model) {
    RunModelTable(request);
    return;
  }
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
