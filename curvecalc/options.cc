/*
 * Turns curvecalc's command line into a request, and after the console lines writes the files that
 * request names. The description's rows carry the ids that the reader switches on, so the rows,
 * the ids and the switch have to change together. The finishing step works on the points the run
 * has already read and evaluates the model again for the table. Table and picture are gathered in
 * one set of outputs, which is placed as the last step.
 */
#include "curvecalc/options.h"

#include <string>

#include "options/option_file.h"

namespace fit {

namespace {

// The place a failed file of --csv has always shown.
constexpr FaultSite TABLE_FILE{UnitNumber("curvecalc/options.cc"), 0x0016};

// Calls CalcModel afresh for each point, so the value column has the full precision and not the 3
// decimals of the console line. With pointCount 0 the loop is skipped and the table is its header
// row alone.
void WriteCalcTable(const calc::CalcPoints& points, std::int16_t pointCount,
                    const ReservedFile& path, OptionOutputs& outputs) {
  FileText file;
  file.WriteLine("point,x1,x2,value");
  for (int i = 1; i <= pointCount; ++i) {
    const calc::CalcPoint& point = points[i];
    const Extended value = calc::CalcModel(calc::CALC_PARAMS, point);
    file.WriteLine(std::to_string(i) + "," + FormatExact(point[1]) + "," + FormatExact(point[2]) +
                   "," + FormatExact(value));
  }
  // Added after the last row is formed: a model fault at some point stops the work before this
  // table joins the outputs.
  outputs.Add(path, file.Text(), TABLE_FILE);
}

}  // namespace

namespace {

// The rows of the option table, by their place in CurveCalcRequest.
enum OptionId { CSV = 1, PLOT, TITLE, XLABEL, YLABEL, CHECK };

}  // namespace

const ProgramDescription& CurveCalcDescription() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid for its callers.
  static const ProgramDescription program{
      "curvecalc",
      {"STEM"},
      // The usage line of every refusal stays as it was; --help lists every
      // option.
      "usage: curvecalc STEM [--plot FILE.svg]",
      {
          {"--csv",
           OptionKind::File,
           CSV,
           "FILE",
           {"point, x1, x2 and model value, 21 significant digits"}},
          {"--plot",
           OptionKind::File,
           PLOT,
           "FILE.svg",
           {"a picture: the tabulated points joined by the model curve"}},
          {"--title",
           OptionKind::Value,
           TITLE,
           "TEXT",
           {"the picture's title (\"curvecalc: STEM\" without it)"}},
          {"--xlabel",
           OptionKind::Value,
           XLABEL,
           "TEXT",
           {"the label of the picture's x axis (x1 without it)"}},
          {"--ylabel",
           OptionKind::Value,
           YLABEL,
           "TEXT",
           {"the label of the picture's y axis (\"model value\" without it)"}},
          {"--check",
           OptionKind::Flag,
           CHECK,
           "",
           {"read STEM.dat as the run would and report every problem",
            "found (FILE:LINE:COLUMN), tabulate nothing"}},
      },
      {
          "Tabulates the fixed four-parameter model over the points of STEM.dat: one",
          "line per point with its first column and the model value.",
      },
      {
          "files: reads STEM.dat; writes only the files of --csv and --plot, each whole or",
          "  not at all (never STEM.cst, STEM.dat or boot.res)",
          "environment: none",
      }};
  return program;
}

CurveCalcRequest ReadCurveCalcOptions(const CommandLine& line) {
  const ProgramDescription& program = CurveCalcDescription();
  const ProgramWords words = ReadProgramOptions(program, line);
  CurveCalcRequest request;
  request.stemArgument = words.CommandArgument(1);
  request.stem = StemOf(request.stemArgument);
  // Set before the options are walked, so that --title can replace it. With the stem "run1" and no
  // --title the picture is headed "curvecalc: run1".
  request.title = "curvecalc: " + request.stem;
  for (const GivenOption& option : words.options) {
    // There is no default case: a new row in the description leaves the request unchanged until
    // its id gets a case here.
    switch (option.rule->id) {
      case CSV:
        request.csv = ReservedFileOf(option);
        break;
      case PLOT:
        request.plot = ReservedFileOf(option);
        break;
      case TITLE:
        request.title = option.value;
        break;
      case XLABEL:
        request.xLabel = option.value;
        break;
      case YLABEL:
        request.yLabel = option.value;
        break;
      case CHECK:
        request.check = true;
        break;
    }
  }
  if (request.check) {
    // The findings on ignored command words come first, those on the input file are appended after
    // them, and both go into one report.
    std::vector<InputFinding> findings = IgnoredWordFindings(words.ignored);
    for (InputFinding& finding : CheckInputFiles(CheckedProgram::CurveCalc, request.stem, false))
      findings.push_back(std::move(finding));
    ReportInputCheck(findings);
  }
  return request;
}

void FinishCurveCalcOptions(const CurveCalcRequest& request, const calc::CalcPoints& points,
                            std::int16_t pointCount) {
  OptionOutputs outputs;
  if (request.csv) WriteCalcTable(points, pointCount, *request.csv, outputs);
  if (request.plot) {
    const PictureText text{request.title, request.xLabel, request.yLabel};
    DrawPictureOrRefuse([&] { WriteCalcPlot(points, pointCount, text, *request.plot, outputs); });
  }
  // Placing waits until table and picture have both been formed, so a fault while forming the
  // picture comes before the table is placed.
  outputs.PlaceAll();
}

}  // namespace fit
