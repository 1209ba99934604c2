// The input check (--check): reads STEM.cst and STEM.dat as a run would,
// fits nothing, writes nothing but a report, and says whether the run would
// go ahead.
//
// The files are read with the run's own reader (TextReader: the same
// separators, end of data and kept token bytes) and the run's own number
// syntaxes, in the order a run takes the tokens: the iteration limit, the
// error bound, one guess per further token; then the values of the points,
// two at a time.  Every finding is one line
//     FILE:LINE:COLUMN: message              (the run would not go ahead)
//     FILE:LINE:COLUMN: warning: message     (the run goes ahead, but ...)
// with the place of the token (line and column from 1, in bytes), or
// "FILE: message" for a finding about the whole file.  The findings of
// STEM.cst come first, then those of STEM.dat, each in the order of their
// places (whole-file findings last).  A last line sums them up:
//     "no problems found: the run would go ahead"
//     "1 error, 2 warnings: the run would not go ahead"
// and the program ends with status 0 when the run would go ahead, 1 otherwise.
//
// Errors: a file that cannot be opened; a token that is not a number of its
// syntax, with the likely cause (a decimal comma, a thousands separator,
// commas between values, a word such as a header, NA / NaN / Inf, a real
// where the iteration limit is due); a value beyond the extended range; data
// of STEM.dat that end inside a point; a 513th point; a ninth or tenth guess
// (for a model of --model: more guesses than its parameters); no guesses;
// no points; (curvefit) no more points than parameters; an
// iteration limit below 1 (alone, or with an error bound that is not
// positive: either way the search might never end).
// Warnings: a token longer than the bytes the reader keeps; a byte 26 that
// more bytes follow; a line of STEM.dat that does not hold exactly two
// numbers, with the points it shifts (not for a line with a token that is no
// number: that error comes first); a guess of 0 (its step is 0, so the
// search never moves it); an error bound that is not positive alone;
// (bootfit) no more points than parameters; fewer than two distinct x
// values.  curvecalc reads STEM.dat only, so only its findings count there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fit {

// Whose rules the check applies.
enum class CheckedProgram { CurveFit, BootFit, CurveCalc };

// One finding of the check.
struct InputFinding {
  std::string file;  // "STEM.cst" or "STEM.dat"
  int line = 0;      // 0 for a finding about the whole file
  int column = 0;
  bool warning = false;
  std::string text;
};

// The findings about the command line of the run, one for each word the
// run will ignore: "command line: warning: "WORD" is ignored: ...".
std::vector<InputFinding> IgnoredWordFindings(const std::vector<std::string>& ignored);

// The parameters the check counts the guesses and the points against.
struct CheckedParameters {
  int count = 2;                    // the plateau's p1 and p2
  std::string names = "p1 and p2";  // "Vm and K", "A, B, xmid and scal"
  // The plateau's: STEM.cst holds at most 9 guesses (8 fitted), --param
  // gives p1 and p2 of a table.  Otherwise a model's (--model): STEM.cst
  // holds at most `count` guesses, and a self-start or --param may give
  // them all.
  bool plateauGuesses = true;
  // The minimiser never moves a guess of 0 (the simplex: its step is 0).
  bool zeroFreezes = true;
  // A model's: for each parameter, its name when only STEM.cst can give its
  // guess (no self-start, no --param), else empty.
  std::vector<std::string> guessNeeded;
};

// The findings for the input files of `stem`, in report order.  With
// `guessesFromData` (--start auto) guesses 1 and 2 come from the data, so
// a 0 there is no finding.  `parameters`: those of the run's model.
std::vector<InputFinding> CheckInputFiles(CheckedProgram program, const std::string& stem,
                                          bool guessesFromData,
                                          const CheckedParameters& parameters = {});

// The report line of a finding, without the line end.
std::string FindingLine(const InputFinding& finding);

// Why `token` is not a number of its syntax (`integer`: the iteration
// limit), as the message of its finding.
std::string NotANumberText(std::string_view token, bool integer);

// Writes the findings and the summary line, then ends the program: status 0
// when no finding is an error, 1 otherwise.
[[noreturn]] void ReportInputCheck(const std::vector<InputFinding>& findings);

}  // namespace fit
