#include "options.h"

namespace fit {

const ProgramDescription& CurveCalcDescription() {
  static const ProgramDescription program = [] {
    ProgramDescription described{
        "curvecalc",
        1,
        "usage: curvecalc STEM [--plot FILE.svg]",
        {{"--plot", OptionKind::File}, {"--check", OptionKind::Flag}},
        {
            "Tabulates the fixed four-parameter model over the points of STEM.dat: one",
            "line per point with its first column and the model value.",
            "options, after STEM (a value follows as the next word or after '='):",
            "  --plot FILE.svg  a picture: the tabulated points joined by the model curve",
            "  --help, -h       this text (first argument only)",
            "  --version        the version (first argument only)",
            "files: reads STEM.dat; writes only the file of --plot, whole or not at all",
            "  (never STEM.cst, STEM.dat or boot.res)",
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
  if (request.options.Has("--plot"))
    WriteCalcPlot(points, pointCount, request.options.Value("--plot"));
}

}  // namespace fit
