// curvefit --group COL --shared LIST: one global fit of every group of a
// --data table, the parameters of LIST common to all groups and the others
// one per group (models/shared_model.h); --compare sets it against the
// groups fitted one by one, and --compare-model sets two models of one data
// set against each other.
//
// The global run writes, after the reading lines and "N groups":
//   " model NAME FORMULA, by ..."                  (with --model)
//   " shared K over 2 groups, 3 parameters"
//   " group G of N: NAME, points A to B"            (one per group)
//   " parameters Vm[treated] Vm[untreated] K"
// then what a single run writes from the echo on: the points group after
// group in the table's order within each group, the report and the lines of
// --summary, of the global fit.  Each group starts from its own points'
// guesses (the model's self-start, the plateau's guesses from the data), a
// shared parameter from their mean; --param NAME=VALUE sets every slot of
// NAME and --param NAME[GROUP]=VALUE one (the second with --model).
// Refused with one line and status 1: more global parameters than a fit
// holds (MAX_FITTED_PARAMS), more points than a data set holds (MAX_POINTS),
// a group's self-start that fails, a guess that no source gives.
//
// --compare then fits each group alone, from its values in the global fit,
// and writes
//   " separate fits, one per group:"
//   " group G of N: NAME, sum of squares S, I iterations"
//   the comparison table (WriteModelComparison)
// A group with fewer points than the model's parameters is refused (one
// line after the echo, exit status 1) before any fit; a separate fit that
// faults ends the run as a fault of the fit does.
//
// Files, each whole or not at all: --json the single run's document of the
// global fit with the members "groups", "group_points", "shared" (and
// "parameter_names" for the plateau, whose "parameters" is a count) and,
// with --compare, "separate_fits" (per group: group, estimates,
// sum_of_squares, iterations, stopped_on) and "comparison"; --table one
// row per group with the columns of the separate fits (GroupTableColumns of
// the model): the group's points,
// each parameter of the model at that group's slot (a shared one on every
// row) with its errors and intervals, and the global fit's iterations, stop,
// sum of squares, degrees of freedom, standard error, diagnostics and status.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "curvefit/options.h"
#include "fitproblem/fit_problem.h"
#include "models/model_descriptor.h"
#include "simplex/simplex.h"

namespace fit {

// The run of curvefit --group --shared; returns the run's status.
int RunSharedCurveFit(const CurveFitRequest& request);

// While the options are read: refuses a --shared list that names no
// parameter of the model (the message, the usage line, exit 1) and a
// --compare-model formula that cannot be read or fitted (its line, as
// --model's, under the name --compare-model, exit 1).
void RefuseSharedList(const CurveFitRequest& request);

// One fit as the comparison sees it.
struct ComparedFit {
  std::string label;  // "shared", "separate", a model's name
  int parameters = 0;
  int points = 0;
  Extended sumOfSquares = 0.0L;
};

// The comparison of the fit with fewer parameters (`smaller`) against the
// one with more, at `level`:
//   "                        shared       separate"  (the labels)
//   " parameters                  3              4"
//   " degrees of freedom         20             19"
//   " sum of squares   2.24089E+0003  2.05505E+0003"
//   " log-likelihood, AIC, AICc, BIC" in the same form
//   " F test: F = ... on D1 and D2 degrees of freedom, p = ..."
//   the sentence of PreferenceSentence
// A figure that is not determined shows as "not determined".  Returns the
// JSON object of the comparison.
std::string WriteModelComparison(const ComparedFit& smaller, const ComparedFit& larger,
                                 const ConfidenceLevel& level);

// --compare-model NAME|FORMULA, a second model fitted to the run's points
// after the run's report and its --summary lines:
//   " compared with model NAME FORMULA, by ..."
//   " starting guesses:" and one line per guess
//   " after T seconds" and the report of its fit
//   the comparison table (WriteModelComparison), the model with fewer
//   parameters as the smaller one; models are labelled by their names
//   ("plateau", "formula", "second formula" when both are formulas)
// Its guesses: its self-start, then the run's fitted value of each
// parameter of the same name, then --param of a parameter that only it has.

// The run's model request: with --compare-model without the --param
// settings that name a parameter of the second model alone.
ModelRequest RunModelRequest(const CurveFitRequest& request);

// Before the run's fit: refuses (one line, exit 1) a second model with as
// many parameters as the run's, a parameter of it without a guess, or too
// few points for it.
void RefuseComparedModel(const CurveFitRequest& request, const FitProblem& problem);

// After the run's --summary lines: the second model's fit and the
// comparison; returns the members "compared_model" and "comparison" of the
// run's JSON document.  `model` is the run's model (nullptr: the plateau).
std::vector<std::pair<std::string, std::string>> CompareSecondModel(const CurveFitRequest& request,
                                                                    const FitProblem& problem,
                                                                    const FitResult& fit,
                                                                    const ModelAsDescriptor* model);

}  // namespace fit
