#include "options/program_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/console.h"
#include "common/files.h"
#include "common/input_files.h"
#include "common/number_syntax.h"
#include "common/stop.h"
#include "options/exit_status.h"
#include "options/option_file.h"

#ifndef FIT_VERSION
#define FIT_VERSION "0"
#endif

namespace fit {

namespace {

// Where the text of an option's help row starts.
constexpr std::size_t HELP_TEXT_COLUMN = 19;

// A word that names an option: "--" and more (a lone "--" ends the options).
bool IsOptionWord(std::string_view word) { return word.size() > 2 && word.starts_with("--"); }

// The usage line of the help: every option, wrapped at 79 columns under the
// first one.
std::vector<std::string> FullUsageLines(const ProgramDescription& program) {
  std::string line = "usage: " + std::string(program.name);
  for (std::string_view positional : program.positional) {
    line += ' ';
    line += positional;
  }
  const std::size_t indent = line.size() + 1;
  std::vector<std::string> lines;
  for (const OptionRule& option : program.options) {
    std::string item = "[";
    item += option.name;
    if (!option.value.empty()) {
      item += ' ';
      item += option.value;
    }
    item += ']';
    if (line.size() + 1 + item.size() > 79) {
      lines.push_back(line);
      line.assign(indent - 1, ' ');
    }
    line += ' ';
    line += item;
  }
  lines.push_back(line);
  // The form with a data table in place of the stem takes the same options.
  if (!program.dataUsage.empty())
    lines.push_back("usage: " + std::string(program.name) + " " + std::string(program.dataUsage) +
                    " [options]");
  return lines;
}

// "options, before or after STEM (...)": where the options may stand.
std::string OptionsHeading(const ProgramDescription& program) {
  const std::string first(program.positional.front());
  const std::string last(program.positional.back());
  const std::string where = program.positional.size() == 1
                                ? "before or after " + first
                                : "before " + first + " or after " + last;
  return "options, " + where + " (a value is the next word or follows '='):";
}

const OptionRule* FindOption(const ProgramDescription& program, std::string_view name) {
  for (const OptionRule& option : program.options)
    if (option.name == name) return &option;
  return nullptr;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The name with its folder steps resolved as far as they exist, so that
// "./boot.res", "sub/../boot.res" and the full path compare equal.
std::filesystem::path ResolvedName(const std::string& name) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(name, error);
  if (error) return std::filesystem::path(name).lexically_normal();
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error) return std::filesystem::path(name).lexically_normal();
  return resolved.lexically_normal();
}

}  // namespace

std::string ProgramWords::CommandArgument(int n) const {
  if (n < 1 || n > static_cast<int>(positional.size())) return {};
  return positional[static_cast<std::size_t>(n - 1)];
}

std::string_view SuiteVersion() { return FIT_VERSION; }

std::string EscapeControlBytes(std::string_view text) {
  static const char* const HEX = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte <= 126) {
      shown += c;
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else {
      shown += "\\x";
      shown += HEX[byte >> 4];
      shown += HEX[byte & 15u];
    }
  }
  return shown;
}

void RefuseOption(const ProgramDescription& program, std::string_view message) {
  // The words of the command line may hold any byte: shown escaped, the
  // refusal stays one line.
  WriteLine(EscapeControlBytes(message));
  WriteLine(program.usage);
  StopProgram(1);
}

std::vector<std::string> HelpLines(const ProgramDescription& program) {
  std::vector<std::string> lines = FullUsageLines(program);
  for (std::string_view line : program.about) lines.emplace_back(line);
  lines.push_back(OptionsHeading(program));
  for (const OptionRule& option : program.options) {
    // Appended piece by piece: g++ 12 warns falsely on strings joined at the front.
    std::string row = "  ";
    row += option.name;
    if (!option.value.empty()) {
      row += ' ';
      row += option.value;
    }
    for (std::string_view text : option.help) {
      row.resize(std::max(row.size() + 2, HELP_TEXT_COLUMN), ' ');
      lines.push_back(row + std::string(text));
      row.clear();
    }
  }
  lines.emplace_back("  --help, -h       this text");
  lines.emplace_back("  --version        the version");
  lines.emplace_back("  --               ends the options: a STEM that begins with -- follows it");
  for (std::string_view line : program.trailer) lines.emplace_back(line);
  for (const std::string& line : ExitStatusHelpLines()) lines.push_back(line);
  return lines;
}

void AnswerHelpOrVersion(const ProgramDescription& program, const CommandLine& line) {
  // Anywhere before "--", but not as the value of an option (--title -h).
  for (int n = 1; n <= line.ArgumentCount(); ++n) {
    const std::string word = line.Argument(n);
    if (word == "--") return;
    if (word == "--help" || word == "-h") {
      for (const std::string& text : HelpLines(program)) WriteLine(text);
      StopProgram(0);
    }
    if (word == "--version") {
      WriteLine(std::string(program.name) + " " + std::string(SuiteVersion()));
      StopProgram(0);
    }
    const OptionRule* option = FindOption(program, word);
    if (option != nullptr && option->kind != OptionKind::Flag && n < line.ArgumentCount() &&
        !line.Argument(n + 1).starts_with("--"))
      ++n;
  }
}

ProgramWords ReadProgramOptions(const ProgramDescription& program, const CommandLine& line) {
  AnswerHelpOrVersion(program, line);
  ProgramWords words = ReadOptions(program, line);
  // The file of each option is made (as its temporary file) before anything
  // else runs, so that a name that cannot be made is refused now, not after
  // the whole run.  The rows' order is the order of the refusals.
  for (const OptionRule& rule : program.options) {
    for (GivenOption& option : words.options) {
      if (option.rule != &rule || rule.kind != OptionKind::File) continue;
      option.reservation = ReserveOptionFile(option.value);
      if (option.reservation.slot < 0)
        RefuseOption(program, "option " + std::string(rule.name) + ": " + option.value +
                                  " cannot be created: " + option.reservation.reason);
    }
  }
  return words;
}

bool GivesDataOption(const ProgramDescription& program, const CommandLine& line) {
  if (program.dataOption.empty()) return false;
  // A value never begins with "--", so a word that does is an option here.
  for (int n = 1; n <= line.ArgumentCount(); ++n) {
    const std::string word = line.Argument(n);
    if (word == "--") return false;
    if (word.substr(0, word.find('=')) == program.dataOption) return true;
  }
  return false;
}

ProgramWords ReadOptions(const ProgramDescription& program, const CommandLine& line) {
  ProgramWords words;
  words.data = GivesDataOption(program, line);
  const std::vector<std::string_view>& positionalNames =
      words.data ? program.dataPositional : program.positional;
  const std::size_t positionalCount = positionalNames.size();
  const int count = line.ArgumentCount();
  std::vector<std::size_t> files;  // the file options, by their place in words.options
  std::vector<std::string> protectedNames;
  // A file option must not name the input files of the stem, nor boot.res;
  // one given before the stem is held to them once the stem is known.
  const auto refuseProtected = [&](const GivenOption& option) {
    for (const std::string& kept : protectedNames)
      if (SameFile(option.value, kept))
        RefuseOption(program,
                     "option " + std::string(option.rule->name) + " must not name " + kept);
  };
  // With a data table there is no stem: the table and boot.res are kept.
  if (words.data) protectedNames = {"boot.res"};
  bool ended = false;  // after "--" every word is a positional argument
  for (int n = 1; n <= count; ++n) {
    const std::string word = line.Argument(n);
    if (!ended && word == "--") {
      ended = true;
      continue;
    }
    if (ended || !IsOptionWord(word)) {
      if (words.positional.size() < positionalCount) {
        words.positional.push_back(word);
        if (words.positional.size() == 1 && !words.data) {
          const std::string stem = StemOf(word);
          protectedNames = {stem + ".cst", stem + ".dat", "boot.res"};
          for (const std::size_t earlier : files) refuseProtected(words.options[earlier]);
        }
      } else {
        words.ignored.push_back(word);  // ignored, as always
      }
      continue;
    }
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    // The positional arguments stand together: an option between STEM and
    // R would leave R to a later word (or to none).  Only the check, which
    // needs no R, may stand there.
    if (!words.positional.empty() && words.positional.size() < positionalCount) {
      if (name != CHECK_OPTION || FindOption(program, CHECK_OPTION) == nullptr)
        RefuseOption(program, "option " + name + " in the place of " +
                                  std::string(positionalNames[words.positional.size()]) +
                                  ": the options come before " +
                                  std::string(positionalNames.front()) + " or after " +
                                  std::string(positionalNames.back()));
      while (words.positional.size() < positionalCount) words.positional.emplace_back();
    }
    const OptionRule* option = FindOption(program, name);
    if (option == nullptr) RefuseOption(program, "unknown option " + name);
    for (const GivenOption& given : words.options)
      if (given.rule == option && !option->repeatable)
        RefuseOption(program, "option " + name + " given twice");
    std::string value;
    if (option->kind == OptionKind::Flag) {
      if (equals != std::string::npos) RefuseOption(program, "option " + name + " takes no value");
    } else {
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (n < count) {
        // A following option is no value: "--csv --summary" lacks the file.
        value = line.Argument(n + 1);
        if (value.starts_with("--"))
          value.clear();
        else
          ++n;
      }
      if (value.empty()) RefuseOption(program, "option " + name + " needs a value");
    }
    const GivenOption given{option, value, {}};
    if (option->kind == OptionKind::File) {
      refuseProtected(given);
      // Only a regular file is replaced: never a link, a folder, a device.
      if (NamesOtherThanRegularFile(value))
        RefuseOption(program, "option " + name + ": " + value + " is not a regular file");
      for (const std::size_t other : files) {
        const GivenOption& earlier = words.options[other];
        if (SameFile(value, earlier.value))
          RefuseOption(program, "options " + std::string(earlier.rule->name) + " and " + name +
                                    " name the same file");
      }
    }
    words.options.push_back(given);
    if (option->kind == OptionKind::File) files.push_back(words.options.size() - 1);
    if (option->name == program.dataOption) {
      // The table is input: no file option may replace it, before or after.
      protectedNames.push_back(value);
      for (const std::size_t earlier : files) refuseProtected(words.options[earlier]);
    }
  }
  while (words.positional.size() < positionalCount) words.positional.emplace_back();
  return words;
}

bool ParseStartOption(const ProgramDescription& program, std::string_view value) {
  if (value != "auto") RefuseOption(program, "option --start: bad value " + std::string(value));
  return true;
}

ConfidenceLevel ParseLevelOption(const ProgramDescription& program, std::string_view value) {
  const std::optional<Extended> level = ParseLevel(value);
  if (!level) RefuseOption(program, "option --level: bad value " + std::string(value));
  return LevelOf(*level);
}

ReservedFile ReservedFileOf(const GivenOption& option) {
  return ReservedFile(option.value, option.reservation.slot);
}

std::optional<std::uint32_t> ParseSeed(std::string_view text) {
  // "$" and at most eight hex digits (even leading zeros count), or decimal
  // digits of any number up to 4294967295; nothing may follow.
  constexpr std::size_t HEX_DIGITS = 8;
  std::uint32_t value = 0;
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '$') {
    rest.remove_prefix(1);
    if (rest.size() > HEX_DIGITS || !ConsumeHexDigits(rest, value)) return std::nullopt;
  } else if (!ConsumeDecimalDigits(rest, 0xFFFFFFFFu, value)) {
    return std::nullopt;
  }
  if (!rest.empty()) return std::nullopt;
  return value;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return SameExistingFile(a, b) || ResolvedName(a) == ResolvedName(b);
}

}  // namespace fit
