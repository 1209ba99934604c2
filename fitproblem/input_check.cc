#include "fitproblem/input_check.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

#include "common/common.h"
#include "fitproblem/fit_problem.h"

namespace fit {

namespace {

// A token for a message: bytes other than printable ASCII show as '?', so
// that the report stays plain text whatever the file holds.
std::string Quoted(std::string_view token) {
  std::string text = "\"";
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    text += (byte > 32 && byte < 127) ? c : '?';
  }
  return text + "\"";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsLetter(char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }

// Digits in groups of three after a first group of one to three, joined by
// `separator`, with at least one separator: "1,234", "12.345.678".
bool IsGroupedDigits(std::string_view digits, char separator) {
  const std::size_t first = digits.find(separator);
  if (first == std::string_view::npos || first == 0 || first > 3) return false;
  for (std::size_t i = 0; i < first; ++i)
    if (!IsDigit(digits[i])) return false;
  for (std::size_t at = first; at < digits.size(); at += 4) {
    if (digits[at] != separator || digits.size() - at < 4) return false;
    for (std::size_t i = at + 1; i <= at + 3; ++i)
      if (!IsDigit(digits[i])) return false;
  }
  return true;
}

std::string_view WithoutSign(std::string_view token) {
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) token.remove_prefix(1);
  return token;
}

// The names spreadsheets and statistics programs give a missing or an
// infinite value.
bool IsMissingOrInfinite(std::string_view token) {
  std::string lower;
  for (const char c : WithoutSign(token)) lower += Lower(c);
  static const std::set<std::string> names = {"na",       "nan",  "n/a",  "#n/a", "inf",
                                              "infinity", "null", "none", "-",    "?"};
  return names.contains(lower);
}

// A real whose shape is right but whose value lies beyond the extended
// range: the real syntax then fails with nothing left after the number, the
// last character a digit or the point (a text that ends too early, as
// "1.5e", ends in "e" or a sign instead).
bool IsRealBeyondRange(std::string_view token) {
  std::string_view rest = token;
  Extended value = 0.0L;
  if (ConsumeReal(rest, value) || !rest.empty() || token.empty()) return false;
  return IsDigit(token.back()) || token.back() == '.';
}

// Exactly one comma, digits after it, and a real once it is a point: "1,5".
bool IsDecimalComma(std::string_view token) {
  const std::size_t comma = token.find(',');
  if (comma == std::string_view::npos || token.find(',', comma + 1) != std::string_view::npos ||
      token.find('.') != std::string_view::npos || comma + 1 >= token.size() ||
      !IsDigit(token[comma + 1]))
    return false;
  std::string pointed(token);
  pointed[comma] = '.';
  Extended value = 0.0L;
  return ParseRealToken(pointed, value);
}

// Digits grouped by commas with an optional point part ("1,234.5"), or by
// points ("1.234.567").
bool IsThousandsGrouped(std::string_view token) {
  const std::string_view digits = WithoutSign(token);
  const std::size_t point = digits.find('.');
  if (digits.find(',') != std::string_view::npos) {
    const std::string_view whole = digits.substr(0, point);
    if (!IsGroupedDigits(whole, ',')) return false;
    if (point == std::string_view::npos) return true;
    for (std::size_t i = point + 1; i < digits.size(); ++i)
      if (!IsDigit(digits[i])) return false;
    return true;
  }
  return digits.find('.', point == std::string_view::npos ? 0 : point + 1) !=
             std::string_view::npos &&
         IsGroupedDigits(digits, '.');
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return FormatInteger(static_cast<std::int32_t>(count), 0) + " " + (count == 1 ? one : many);
}

// One token of a file, as the reader took it and the syntax judged it.
struct Token {
  int line = 0;
  int column = 0;
  bool valid = false;
  Extended value = 0.0L;
};

// The findings of one file, with its name.
class FileFindings {
 public:
  FileFindings(std::string file, std::vector<InputFinding>& all)
      : file_(std::move(file)), all_(all) {}

  void Error(int line, int column, std::string text) { Add(line, column, false, std::move(text)); }
  void Warning(int line, int column, std::string text) { Add(line, column, true, std::move(text)); }
  void FileError(std::string text) { Add(0, 0, false, std::move(text)); }
  void FileWarning(std::string text) { Add(0, 0, true, std::move(text)); }

  // Puts this file's findings in the order of their places, whole-file
  // findings last; findings at one place keep the order they were made in.
  void Sort(std::size_t from) {
    std::stable_sort(all_.begin() + static_cast<std::ptrdiff_t>(from), all_.end(),
                     [](const InputFinding& a, const InputFinding& b) {
                       const auto key = [](const InputFinding& f) {
                         return std::pair<long, int>(f.line == 0 ? 0x7FFFFFFFL : f.line, f.column);
                       };
                       return key(a) < key(b);
                     });
  }

  const std::string& File() const { return file_; }

 private:
  void Add(int line, int column, bool warning, std::string text) {
    all_.push_back(InputFinding{file_, line, column, warning, std::move(text)});
  }

  std::string file_;
  std::vector<InputFinding>& all_;
};

// Takes the next token as ReadInteger (`integer`) or ReadReal would, and
// judges it with the same syntax; a token the run could not read is an
// error, one longer than the reader keeps a warning.
Token TakeToken(TextReader& reader, bool integer, FileFindings& findings) {
  const std::size_t keep = integer ? INTEGER_TOKEN_BYTES : REAL_TOKEN_BYTES;
  const ScannedToken scanned = reader.ScanToken(keep);
  Token token{scanned.line, scanned.column, true, 0.0L};
  if (scanned.kept.empty()) return token;  // the end of the data reads as 0
  if (scanned.length > keep) {
    findings.Warning(token.line, token.column,
                     "warning: a token of " + Plural(scanned.length, "byte", "bytes") +
                         ": only its first " + FormatInteger(static_cast<std::int32_t>(keep), 0) +
                         " are read");
  }
  if (integer) {
    std::int32_t value = 0;
    token.valid = ParseIntegerToken(scanned.kept, value);
    token.value = value;
  } else {
    token.valid = ParseRealToken(scanned.kept, token.value);
  }
  if (!token.valid) findings.Error(token.line, token.column, NotANumberText(scanned.kept, integer));
  return token;
}

// After the last token: a byte 26 that more bytes follow.
void CheckEndMark(TextReader& reader, FileFindings& findings) {
  int line = 0;
  int column = 0;
  if (reader.EndMarkBeforeMoreBytes(line, column))
    findings.Warning(line, column,
                     "warning: a byte 26 ends the data here: nothing after it is read");
}

bool OpenChecked(TextReader& reader, FileFindings& findings) {
  if (reader.Open(findings.File(), IoCheck::Tested)) return true;
  ClearIoResult();
  findings.FileError("the file cannot be opened (missing, unreadable or a folder)");
  return false;
}

// What the check takes from STEM.cst.
struct Constants {
  bool read = false;
  int paramCount = 0;
};

Constants CheckConstants(FileFindings& findings, bool guessesFromData,
                         const CheckedParameters& parameters) {
  Constants constants;
  TextReader reader;
  if (!OpenChecked(reader, findings)) return constants;
  constants.read = true;
  const Token limit = TakeToken(reader, true, findings);
  const Token bound = TakeToken(reader, false, findings);
  const bool plateau = parameters.plateauGuesses;
  // A model's guesses stop at its parameters: the first beyond them.
  const int most = plateau ? MAX_PLATEAU_PARAMS : parameters.count;
  Token ninth;
  Token beyond;
  while (!reader.AtEndOfData()) {
    const Token guess = TakeToken(reader, false, findings);
    const int k = ++constants.paramCount;
    if (k == MAX_PLATEAU_GUESSES) ninth = guess;
    if (k == most + 1) beyond = guess;
    if (plateau && k == MAX_PLATEAU_GUESSES + 1) {
      findings.Error(guess.line, guess.column,
                     "a tenth starting guess: at most 9 can be read (and 8 fitted)");
    }
    const bool fromData = guessesFromData && k <= 2;
    if (guess.valid && guess.value == 0.0L && k <= most && !fromData && parameters.zeroFreezes) {
      findings.Warning(guess.line, guess.column,
                       "warning: guess " + FormatInteger(k, 0) +
                           " is 0, so its step is 0 and the search never moves it; use a small "
                           "non-zero guess");
    }
  }
  CheckEndMark(reader, findings);
  reader.Close();

  // Nine guesses are read but refused; with a tenth the run stops there first.
  if (plateau && constants.paramCount == MAX_PLATEAU_GUESSES)
    findings.Error(ninth.line, ninth.column,
                   "a ninth starting guess: at most 8 parameters can be fitted");
  if (!plateau && constants.paramCount > most)
    findings.Error(beyond.line, beyond.column,
                   FormatInteger(constants.paramCount, 0) + " starting guesses for a model of " +
                       Plural(static_cast<std::size_t>(most), "parameter", "parameters") + " (" +
                       parameters.names + ")");
  if (constants.paramCount == 0 && plateau) findings.FileError("no starting guesses to fit");
  // The run refuses the first parameter left without a guess.
  if (!plateau && !guessesFromData) {
    for (std::size_t k = static_cast<std::size_t>(constants.paramCount);
         k < parameters.guessNeeded.size(); ++k) {
      const std::string& name = parameters.guessNeeded[k];
      if (name.empty()) continue;
      findings.FileError("no starting guess for " + name + ": give it in STEM.cst or as --param " +
                         name + "=VALUE");
      break;
    }
  }
  // A token that is no number is its own finding: it makes no claim here.
  const bool noLimit = limit.valid && limit.value < 1.0L;
  const bool noBound = bound.valid && !(bound.value > 0.0L);
  const int line = limit.line;
  const int column = limit.column;
  if (noLimit && noBound) {
    findings.Error(line, column,
                   "iteration limit below 1 and error bound not positive: the search cannot end");
  } else if (noLimit) {
    findings.Error(line, column,
                   "iteration limit below 1: the search may never end, so the run refuses it");
  } else if (noBound) {
    findings.Warning(bound.line, bound.column,
                     "warning: error bound not positive: the search stops only at the iteration "
                     "limit");
  }
  return constants;
}

// The tokens of one line of STEM.dat that holds any.
struct DataLine {
  int line = 0;
  int column = 0;         // of its first token
  std::size_t first = 0;  // the index of its first token (from 0)
  std::size_t count = 0;
  bool allNumbers = true;  // false when a token of it is no number (an error of its own)
};

// The points as "point 4" or "points 4 to 12".
std::string PointRange(std::size_t from, std::size_t to) {
  const auto number = [](std::size_t n) { return FormatInteger(static_cast<std::int32_t>(n), 0); };
  if (from == to) return "point " + number(from);
  if (to == from + 1) return "points " + number(from) + " and " + number(to);
  return "points " + number(from) + " to " + number(to);
}

// A line that does not hold exactly two numbers.  Values pair by order, so
// a point is shifted when its x is not the first, third, ... value of a line
// or its y stands on another line than its x.  The warning names the run of
// shifted points from this line on, or, when none is shifted (two points on
// one line), the points the line holds.
void WarnLine(const DataLine& line, const std::vector<DataLine>& lines,
              const std::vector<std::size_t>& lineOf, FileFindings& findings) {
  const std::size_t tokens = lineOf.size();
  const auto shifted = [&](std::size_t point) {  // point from 0; its x is token 2 * point
    const std::size_t x = 2 * point;
    if (x + 1 >= tokens) return false;  // an incomplete point is an error of its own
    const DataLine& home = lines[lineOf[x]];
    return (x - home.first) % 2 != 0 || lineOf[x + 1] != lineOf[x];
  };
  const std::size_t points = tokens / 2;
  std::size_t point = line.first / 2;  // the point of the line's first token
  while (point < points && !shifted(point) && 2 * point < line.first + line.count) ++point;
  std::string text = "warning: " + Plural(line.count, "number", "numbers") +
                     " on this line, not 2: values pair by order, not by line, so ";
  if (point < points && shifted(point)) {
    std::size_t last = point;
    while (last + 1 < points && shifted(last + 1)) ++last;
    text += PointRange(point + 1, last + 1) + (last == point ? " is shifted" : " are shifted");
  } else {
    const std::size_t from = (line.first + 1) / 2;
    const std::size_t to = std::min(points, (line.first + line.count) / 2);
    if (from >= to) return;
    text += "it holds " + PointRange(from + 1, to);
  }
  findings.Warning(line.line, line.column, text);
}

// What the check takes from STEM.dat.
struct Points {
  bool read = false;
  std::size_t count = 0;
  std::size_t distinctX = 2;  // (when every x could be read)
};

Points CheckPoints(FileFindings& findings) {
  Points points;
  TextReader reader;
  if (!OpenChecked(reader, findings)) return points;
  points.read = true;
  std::vector<Token> tokens;
  std::vector<DataLine> lines;
  std::vector<std::size_t> lineOf;  // the line (index into lines) of each token
  while (!reader.AtEndOfData()) {
    const Token token = TakeToken(reader, false, findings);
    if (tokens.size() == 2 * static_cast<std::size_t>(MAX_POINTS))
      findings.Error(token.line, token.column, "a 513th point: at most 512 points can be read");
    if (lines.empty() || lines.back().line != token.line)
      lines.push_back(DataLine{token.line, token.column, tokens.size(), 0, true});
    ++lines.back().count;
    lines.back().allNumbers = lines.back().allNumbers && token.valid;
    lineOf.push_back(lines.size() - 1);
    tokens.push_back(token);
  }
  CheckEndMark(reader, findings);
  reader.Close();

  if (tokens.size() % 2 != 0) {
    const Token& last = tokens.back();
    findings.Error(last.line, last.column,
                   "the data end inside a point: this value is the x of point " +
                       FormatInteger(static_cast<std::int32_t>(tokens.size() / 2 + 1), 0) +
                       ", which has no y");
  }
  for (const DataLine& line : lines)
    if (line.count != 2 && line.allNumbers) WarnLine(line, lines, lineOf, findings);

  points.count = (tokens.size() + 1) / 2;
  std::set<Extended> xs;
  for (std::size_t i = 0; i < tokens.size(); i += 2) {
    if (!tokens[i].valid) return points;  // the x values are not known
    xs.insert(tokens[i].value);
  }
  points.distinctX = xs.size();
  return points;
}

}  // namespace

std::string NotANumberText(std::string_view token, bool integer) {
  const std::string quoted = Quoted(token);
  // An editor's UTF-8 byte order mark in front of the first number.
  if (token.starts_with("\xEF\xBB\xBF"))
    return quoted +
           " is not a number: it begins with a UTF-8 byte order mark (bytes EF BB BF); save "
           "the file as plain text without one";
  if (IsMissingOrInfinite(token)) {
    return quoted +
           " is not a number: a missing or infinite value (NA, NaN, Inf) cannot be fitted; "
           "leave the point out";
  }
  if (integer) {
    const std::string_view digits = WithoutSign(token);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), IsDigit))
      return quoted + " is beyond the integer range: the iteration limit is at most 2147483647";
    Extended real = 0.0L;
    if (ParseRealToken(token, real))
      return quoted + " is not an integer: the iteration limit is a whole number";
  }
  if (token.find(',') != std::string_view::npos) {
    const bool decimal = IsDecimalComma(token);
    const bool grouped = IsThousandsGrouped(token);
    if (decimal && grouped)
      return quoted +
             " is not a number: the decimal separator is a point, and thousands take no "
             "separator";
    if (decimal) return quoted + " is not a number: the decimal separator is a point";
    if (grouped) return quoted + " is not a number: write it without thousands separators";
    return quoted +
           " is not a number: values are separated by blanks, not commas (convert a CSV file "
           "first)";
  }
  if (IsThousandsGrouped(token))
    return quoted + " is not a number: write it without thousands separators";
  if (!integer && IsRealBeyondRange(token))
    return quoted + " is beyond the range of the extended reals (about 1.19e4932)";
  if (!token.empty() && IsLetter(token.front()))
    return quoted + " is not a number: a word (a header line?) has no place among the numbers";
  return quoted + " is not a number";
}

std::vector<InputFinding> IgnoredWordFindings(const std::vector<std::string>& ignored) {
  std::vector<InputFinding> findings;
  for (const std::string& word : ignored)
    findings.push_back(
        InputFinding{"command line", 0, 0, true,
                     "warning: " + Quoted(word) + " is ignored: the run takes no more arguments"});
  return findings;
}

std::vector<InputFinding> CheckInputFiles(CheckedProgram program, const std::string& stem,
                                          bool guessesFromData,
                                          const CheckedParameters& parameters) {
  std::vector<InputFinding> all;
  Constants constants;
  if (program != CheckedProgram::CurveCalc) {
    FileFindings cst(stem + ".cst", all);
    constants = CheckConstants(cst, guessesFromData, parameters);
    cst.Sort(0);
  }
  const std::size_t datStart = all.size();
  FileFindings dat(stem + ".dat", all);
  const Points points = CheckPoints(dat);
  if (program != CheckedProgram::CurveCalc && points.read) {
    const int n = static_cast<int>(std::min<std::size_t>(points.count, MAX_POINTS));
    const bool plateau = parameters.plateauGuesses;
    // A model fits all its parameters, from STEM.cst or not.
    const int p = plateau ? constants.paramCount : parameters.count;
    const std::string counts = Plural(static_cast<std::size_t>(n), "point", "points") + " for " +
                               Plural(static_cast<std::size_t>(p), "parameter", "parameters");
    if (n == 0) {
      dat.FileError("no data points to fit");
    } else if (constants.read && p > 0 && (!plateau || p <= MAX_PLATEAU_PARAMS) && n <= p) {
      if (program == CheckedProgram::CurveFit)
        dat.FileError("too few data points: " + counts);
      else
        dat.FileWarning("warning: " + counts +
                        ": every replicate passes through its points, so the spreads mean nothing");
    }
    if (n > 0 && points.distinctX < 2 && (plateau || p >= 2))
      dat.FileWarning("warning: fewer than two distinct x values: " + parameters.names +
                      (plateau || p == 2 ? " cannot both" : " cannot all") + " be determined");
  }
  dat.Sort(datStart);
  return all;
}

std::string FindingLine(const InputFinding& finding) {
  std::string line = finding.file + ":";
  if (finding.line > 0)
    line += FormatInteger(finding.line, 0) + ":" + FormatInteger(finding.column, 0) + ":";
  return line + " " + finding.text;
}

void ReportInputCheck(const std::vector<InputFinding>& findings) {
  std::size_t errors = 0;
  for (const InputFinding& finding : findings) {
    WriteLine(FindingLine(finding));
    if (!finding.warning) ++errors;
  }
  const std::size_t warnings = findings.size() - errors;
  const char* verdict = errors == 0 ? "the run would go ahead" : "the run would not go ahead";
  if (findings.empty())
    WriteLine(std::string("no problems found: ") + verdict);
  else
    WriteLine(Plural(errors, "error", "errors") + ", " + Plural(warnings, "warning", "warnings") +
              ": " + verdict);
  StopProgram(errors == 0 ? 0 : 1);
}

}  // namespace fit
