// Options: words that begin with "--" after a program's positional arguments.
//
//   bootfit run 200 --seed 7 --csv=fits.csv --summary
//
// An option that takes a value has it in the next word (--seed 7) or after
// an equals sign in the same word (--seed=7); a flag takes none.  Words after
// the positional arguments that do not begin with "--" stay ignored, as they
// always were.  A refused option ends the program before anything else runs,
// with one line naming the option, the usage line, and exit status 1:
//   unknown option --x          option --seed needs a value
//   option --seed: bad value 1x option --summary takes no value
//   option --csv given twice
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
// a refusal is always one line.
//
// Before that, a first argument of --help or -h writes the program's help,
// and --version its name and version; both end with exit status 0.
//
// CHECK_OPTION, the input check, may also stand right after the stem in a
// program with more positional arguments (bootfit STEM --check): the options
// then start there, and the later positional arguments are not given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fit {

enum class OptionKind {
  Flag,   // --summary
  Value,  // --seed N: the value is checked by the program
  File,   // --csv FILE: a file the program writes whole at its end
};

struct OptionRule {
  std::string_view name;  // with its leading "--"
  OptionKind kind;
};

// What a program tells about itself.
struct ProgramDescription {
  std::string_view name;   // "bootfit"
  int positionalCount;     // arguments before the options
  std::string_view usage;  // "usage: bootfit STEM R [options]"
  std::vector<OptionRule> options;
  std::vector<std::string_view> helpLines;  // after the usage line
};

// The input check of a program that knows it: read the input, report, fit nothing.
inline constexpr std::string_view CHECK_OPTION = "--check";

// The options of one run, as given.
class Options {
 public:
  bool Has(std::string_view name) const;
  // The value of an option that was given (empty when it was not).
  std::string Value(std::string_view name) const;
  // The value of an option, or `otherwise` when it was not given.
  std::string ValueOr(std::string_view name, std::string otherwise) const;

  void Set(std::string_view name, std::string value);

 private:
  struct Given {
    std::string name;
    std::string value;
  };
  std::vector<Given> given_;
};

// The version of the suite, as the build states it.
std::string_view SuiteVersion();

// --help / -h / --version as the first argument: writes the text and ends
// the program with exit status 0.  Otherwise returns.
void AnswerHelpOrVersion(const ProgramDescription& program);

// Reads the options after the positional arguments, refusing (see above) an
// unknown option, a missing value, a flag with a value, a repeated option,
// and a file option that names one of `protectedNames`, something other than
// a regular file, or the same file as another file option.
Options ReadOptions(const ProgramDescription& program,
                    std::initializer_list<std::string> protectedNames);

// A program's start: AnswerHelpOrVersion, then ReadOptions with the files no
// option may name: STEM.cst and STEM.dat of the stem argument, and boot.res.
Options ReadProgramOptions(const ProgramDescription& program);

// Ends the program as a refused option does: `message` (its control bytes
// and bytes above 126 escaped), the usage line, exit status 1.  For values
// that the program checks itself.
[[noreturn]] void RefuseOption(const ProgramDescription& program, std::string_view message);

// --start: absent (false: the guesses of STEM.cst) or "auto" (true: the
// guesses come from the data); any other value is refused.
bool StartFromData(const ProgramDescription& program, const Options& options);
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
