// curvecalc's options: --plot FILE.svg after STEM, and --help / --version as
// the first argument.
//
// The picture shows every tabulated point as a marker at (x1, model value),
// joined by the model curve: one curve for each distinct second column x2,
// over the x1 range of the points that share it.
#pragma once

#include <cstdint>
#include <string>

#include "curvecalc.h"
#include "options.h"

namespace fit::calc {

const ProgramDescription& CurveCalcDescription();

// Answers --help / --version and reads the options; ends the program on a
// refused option.
Options ReadCurveCalcOptions();

void WriteCalcPlot(const CalcPoints& points, std::int16_t pointCount, const std::string& path);

}  // namespace fit::calc
