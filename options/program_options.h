// Options: words that begin with "--", before a program's positional
// arguments or after them.
//
//   bootfit run 200 --seed 7 --csv=fits.csv --summary
//   bootfit --quiet run 200
//   curvefit -- --odd-stem --summary
//
// An option that takes a value has it in the next word (--seed 7) or after
// an equals sign in the same word (--seed=7); a flag takes none.  The
// positional arguments (STEM, and R for bootfit) are the first words that
// are no options, and they stand together: an option word between STEM and
// R is refused (CHECK_OPTION excepted, see below).  A word "--" ends the
// options: every later word is a positional argument, so a stem may begin
// with "--".  Words after the positional arguments that do not begin with
// "--" stay ignored, as they always were (ProgramWords::ignored lists them).
// A refused option ends the program before anything else runs, with one
// line naming the option, the usage line, and exit status 1:
//   unknown option --x          option --seed needs a value
//   option --seed: bad value 1x option --summary takes no value
//   option --csv given twice
//   option --seed in the place of R: the options come before STEM or after R
//   option --csv: dev is not a regular file  (a name that exists as a link,
//                                          a folder, a device, a FIFO or a
//                                          socket is never replaced)
//   option --csv must not name run.cst   (STEM.cst, STEM.dat and boot.res
//                                          are never replaced)
//   options --csv and --plot name the same file
//   option --csv: sub/t.csv cannot be created: its folder does not exist
//                                         (the file of every option is made,
//                                         as its temporary file, right after
//                                         the options are read; the reason
//                                         may also be that the name is too
//                                         long or the folder not writable)
// Bytes of the words outside 32..126 show escaped ("\n", "\r", "\xNN"), so
// a refusal is always one line.  The usage line of a refusal names the
// options it always named; the help's own usage line names them all.
//
// Before that, --help or -h anywhere before "--" (but not as an option's
// value) writes the program's help, and --version its name and version;
// both end with exit status 0.
//
// CHECK_OPTION, the input check, may also stand right after the stem in a
// program with more positional arguments (bootfit STEM --check): the later
// positional arguments are then not given.
//
// Each program describes its options once, as a table of OptionRule rows:
// the name, the kind, the word its value is shown as, and its help text.
// The help text, the manual pages' option lists and the bash completion are
// all taken from these rows.  A program turns the options of a run into its
// own typed request (one field per option) by the row's `id`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/level.h"
#include "options/option_file.h"

namespace fit {

enum class OptionKind {
  Flag,   // --summary
  Value,  // --seed N: the value is checked by the program
  File,   // --csv FILE: a file the program writes whole at its end
};

struct OptionRule {
  std::string_view name;  // with its leading "--"
  OptionKind kind;
  int id = 0;                          // the program's own number for the option
  std::string_view value;              // how the help shows the value: "FILE", "N"
  std::vector<std::string_view> help;  // its help text, one entry per line
  bool repeatable = false;             // may be given more than once (--where, --param, --derive)
};

// What a program tells about itself.
struct ProgramDescription {
  std::string_view name;                     // "bootfit"
  std::vector<std::string_view> positional;  // the positional arguments: {"STEM", "R"}
  std::string_view usage;  // "usage: bootfit STEM R [options]", the line of every refusal
  std::vector<OptionRule> options;
  std::vector<std::string_view> about;    // the help's lines before the list of options
  std::vector<std::string_view> trailer;  // the help's lines after them (files, environment)
  // The option that names a data table in place of the stem ("--data"), or
  // empty.  When it is given (anywhere before "--"), the positional
  // arguments are `dataPositional` instead ({"R"} for bootfit, none for
  // curvefit), no file option may name the table, and the help's second
  // usage line `dataUsage` shows that form.
  std::string_view dataOption = {};
  std::vector<std::string_view> dataPositional = {};
  std::string_view dataUsage = {};
};

// The input check of a program that knows it: read the input, report, fit nothing.
inline constexpr std::string_view CHECK_OPTION = "--check";

// True when the command line gives program.dataOption before any "--".
bool GivesDataOption(const ProgramDescription& program, const CommandLine& line);

// One option of a run, as given.
struct GivenOption {
  const OptionRule* rule;
  std::string value;        // empty for a flag
  Reservation reservation;  // the temporary file of a file option
};

// The words of a run: its positional arguments and its options, in order.
struct ProgramWords {
  std::vector<std::string> positional;  // as many as the program takes, "" when missing
  std::vector<GivenOption> options;
  std::vector<std::string> ignored;  // words after the positional arguments, no options
  bool data = false;                 // program.dataOption was given

  // The positional argument n (n >= 1), as given; empty when missing.
  std::string CommandArgument(int n) const;
};

// The version of the suite, as the build states it.
std::string_view SuiteVersion();

// The help text of a program, line by line: the usage line with every
// option, the rows of its options, the exit statuses.
std::vector<std::string> HelpLines(const ProgramDescription& program);

// --help / -h / --version anywhere before "--": writes the text and ends
// the program with exit status 0.  Otherwise returns.
void AnswerHelpOrVersion(const ProgramDescription& program, const CommandLine& line);

// Reads the positional arguments and the options, refusing (see above) an
// option in the place of a positional argument, an unknown option, a
// missing value, a flag with a value, a repeated option (unless its row is
// repeatable), and a file option
// that names STEM.cst, STEM.dat or boot.res (with the data option: the
// table or boot.res), something other than a regular file, or the same file
// as another file option.
ProgramWords ReadOptions(const ProgramDescription& program, const CommandLine& line);

// A program's start: AnswerHelpOrVersion, then ReadOptions, then the file of
// every file option is reserved (refused when it cannot be).
ProgramWords ReadProgramOptions(const ProgramDescription& program, const CommandLine& line);

// Ends the program as a refused option does: `message` (its control bytes
// and bytes above 126 escaped), the usage line, exit status 1.  For values
// that the program checks itself.
[[noreturn]] void RefuseOption(const ProgramDescription& program, std::string_view message);

// The value of --start: "auto" (true: the guesses come from the data); any
// other value is refused.
bool ParseStartOption(const ProgramDescription& program, std::string_view value);

// The value of --level; a value that is not a level is refused.
ConfidenceLevel ParseLevelOption(const ProgramDescription& program, std::string_view value);

// The reserved file of a given file option.
ReservedFile ReservedFileOf(const GivenOption& option);

// `text` with every byte outside 32..126 written as an escape: "\n", "\r",
// and "\xNN" (two upper-case hex digits) for the others.
std::string EscapeControlBytes(std::string_view text);

// The value of --seed: 0..4294967295 in decimal, or "$" and one to eight
// hexadecimal digits; nothing else (no sign, no blanks).
std::optional<std::uint32_t> ParseSeed(std::string_view text);

// True when the two names lead to the same file: equal once "." and ".."
// steps and repeated slashes are taken out, or naming one existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace fit
