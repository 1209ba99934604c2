#include "curvecalc/options.h"

#include <string>

#include "common/command_line.h"
#include "common/input_files.h"
#include "options/option_file.h"

namespace fit {

namespace {

void WriteCalcTable(const calc::CalcPoints& points, std::int16_t pointCount,
                    const std::string& path) {
  OptionFile file(path);
  file.WriteLine("point,x1,x2,value");
  for (int i = 1; i <= pointCount; ++i) {
    const calc::CalcPoint& point = points[i];
    const Extended value = calc::CalcModel(calc::CALC_PARAMS, point);
    file.WriteLine(std::to_string(i) + "," + FormatExact(point[1]) + "," + FormatExact(point[2]) +
                   "," + FormatExact(value));
  }
  file.Commit();
}

}  // namespace

const ProgramDescription& CurveCalcDescription() {
  static const ProgramDescription program = [] {
    ProgramDescription described{
        "curvecalc",
        1,
        // The usage line of every refusal stays as it was; --help lists the
        // other options.
        "usage: curvecalc STEM [--plot FILE.svg]",
        {{"--csv", OptionKind::File},
         {"--plot", OptionKind::File},
         {"--title", OptionKind::Value},
         {"--xlabel", OptionKind::Value},
         {"--ylabel", OptionKind::Value},
         {"--check", OptionKind::Flag}},
        {
            "Tabulates the fixed four-parameter model over the points of STEM.dat: one",
            "line per point with its first column and the model value.",
            "options, after STEM (a value follows as the next word or after '='):",
            "  --csv FILE       point, x1, x2 and model value, 21 significant digits",
            "  --plot FILE.svg  a picture: the tabulated points joined by the model curve",
            "  --title TEXT     the picture's title (\"curvecalc: STEM\" without it)",
            "  --xlabel TEXT    the label of the picture's x axis (x1 without it)",
            "  --ylabel TEXT    the label of the picture's y axis (\"model value\" without it)",
            "  --check          read STEM.dat as the run would and report every problem",
            "                   found (FILE:LINE:COLUMN), tabulate nothing",
            "  --help, -h       this text (first argument only)",
            "  --version        the version (first argument only)",
            "files: reads STEM.dat; writes only the files of --csv and --plot, each whole or",
            "  not at all (never STEM.cst, STEM.dat or boot.res)",
            "environment: none",
        }};
    for (const std::string& line : ExitStatusHelpLines()) described.helpLines.push_back(line);
    return described;
  }();
  return program;
}

CurveCalcRequest ReadCurveCalcOptions() {
  const ProgramDescription& program = CurveCalcDescription();
  CurveCalcRequest request{ReadProgramOptions(program)};
  request.check = request.options.Has(CHECK_OPTION);
  if (request.check) ReportInputCheck(CheckInputFiles(CheckedProgram::CurveCalc, false));
  return request;
}

void FinishCurveCalcOptions(const CurveCalcRequest& request, const calc::CalcPoints& points,
                            std::int16_t pointCount) {
  const Options& options = request.options;
  if (options.Has("--csv")) WriteCalcTable(points, pointCount, options.Value("--csv"));
  if (options.Has("--plot")) {
    const PictureText text{options.ValueOr("--title", "curvecalc: " + StemArgument()),
                           options.ValueOr("--xlabel", "x1"),
                           options.ValueOr("--ylabel", "model value")};
    WriteCalcPlot(points, pointCount, text, options.Value("--plot"));
  }
}

}  // namespace fit
