// The console lines of the inference, in the suite's number fields, that
// --summary writes when --level or --json is given too.
//
//   standard errors at the fit (95 %, t = 2.22814 on 10 degrees of freedom):
//               estimate     std. error
//   par  1  2.30874E+0000  2.67321E-0002
//   correlation of the estimates:
//             par  1    par  2
//   par  1  1.000000  0.794456
//   95 % intervals:            low           high
//   par  1 Wald        2.24918E+0000  2.36830E+0000
//   par  1 profile     2.24972E+0000  2.37082E+0000
//   par  1 percentile  ...            (bootfit: percentile, basic, normal, BCa)
//   diagnostic zero-start: the starting guess of p2 is 0, ...
// With the sd taken as known (--absolute-sigma) the heading reads
// "(95 %, z = 1.95996, sd known):".
// A value that is not determined shows as "not determined" (correlations
// "undefined"), never as a number.
//
// The rows are labelled "par  1", "par  2", ... for a model that names no
// parameters of its own (the plateau, weighted or not, or a formula whose
// names are p1, p2, ...); for any other model by its parameters' names,
// the slot after them (the objective) as "objective".  The label column is
// as wide as the longest label, at least 6 (the width of "par  1"), and a
// column of correlations as wide as the longest label and a blank, at
// least 10, so the columns stay aligned for names of any length.
#pragma once

#include <string>
#include <vector>

#include "inference/fit_inference.h"
#include "inference/resampling.h"

namespace fit {

// The row labels of slots 1..paramCount + 1 of a model's lines.
class SlotLabels {
 public:
  SlotLabels(const ModelDescriptor& model, int paramCount);

  // The label of slot k (1..paramCount + 1), padded to Width().
  std::string Row(int k) const;
  // The label of slot k, right-aligned in a column of CorrelationWidth().
  std::string Column(int k) const;
  // The widths of the label column and of a correlation column.
  int Width() const { return width_; }
  int CorrelationWidth() const { return correlationWidth_; }

 private:
  std::vector<std::string> labels_;  // slot k at index k - 1
  int width_ = 6;
  int correlationWidth_ = 10;
};

// bootfit: median, scaled MAD, z0 and acceleration of every slot (slots 1..P
// + 1 at index 0..P).
void WriteRobustStatistics(const std::vector<SlotBootstrap>& slots, int paramCount,
                           const ModelDescriptor& model);

// The errors, the correlation of the estimates and the intervals table;
// `slots` (bootfit) adds the bootstrap intervals of each parameter.
// `withResidualLine`: the residual standard error line first.
void WriteInferenceLines(const FitInference& inference, const ModelDescriptor& model,
                         const std::vector<SlotBootstrap>* slots, bool withResidualLine);

// The lines of a weighted fit (--sd, --weights) with weighted sum of
// squares `chiSquare` on N - P degrees of freedom:
//   " chi-square                " chi-square        (scientific, 23)
//   " reduced chi-square        " chi-square / (N - P)  (only when N > P)
//   " its degrees of freedom    " N - P
void WriteChiSquareLines(Extended chiSquare, int freedom);

// One line per diagnostic.
void WriteDiagnosticLines(const std::vector<Diagnostic>& diagnostics);

}  // namespace fit
