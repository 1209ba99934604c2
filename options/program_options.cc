#include "options/program_options.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "common/command_line.h"
#include "common/console.h"
#include "common/files.h"
#include "common/input_files.h"
#include "common/number_syntax.h"
#include "common/stop.h"
#include "options/option_file.h"

#ifndef FIT_VERSION
#define FIT_VERSION "0"
#endif

namespace fit {

namespace {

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

bool Options::Has(std::string_view name) const {
  for (const Given& option : given_)
    if (option.name == name) return true;
  return false;
}

std::string Options::Value(std::string_view name) const {
  for (const Given& option : given_)
    if (option.name == name) return option.value;
  return {};
}

std::string Options::ValueOr(std::string_view name, std::string otherwise) const {
  return Has(name) ? Value(name) : otherwise;
}

void Options::Set(std::string_view name, std::string value) {
  given_.push_back(Given{std::string(name), std::move(value)});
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

void AnswerHelpOrVersion(const ProgramDescription& program) {
  if (CommandArgumentCount() < 1) return;
  const std::string first = CommandArgument(1);
  if (first == "--help" || first == "-h") {
    WriteLine(program.usage);
    for (std::string_view line : program.helpLines) WriteLine(line);
    StopProgram(0);
  }
  if (first == "--version") {
    WriteLine(std::string(program.name) + " " + std::string(SuiteVersion()));
    StopProgram(0);
  }
}

Options ReadProgramOptions(const ProgramDescription& program) {
  AnswerHelpOrVersion(program);
  const std::string stem = StemArgument();
  Options options = ReadOptions(program, {stem + ".cst", stem + ".dat", "boot.res"});
  // The file of each option is made (as its temporary file) before anything
  // else runs, so that a name that cannot be made is refused now, not after
  // the whole run.
  for (const OptionRule& option : program.options) {
    if (option.kind != OptionKind::File || !options.Has(option.name)) continue;
    const std::string value = options.Value(option.name);
    const std::string reason = ReserveOptionFile(value);
    if (!reason.empty())
      RefuseOption(program, "option " + std::string(option.name) + ": " + value +
                                " cannot be created: " + reason);
  }
  return options;
}

Options ReadOptions(const ProgramDescription& program,
                    std::initializer_list<std::string> protectedNames) {
  Options options;
  const int count = CommandArgumentCount();
  std::vector<std::string_view> files;  // names of the file options, in order
  int first = program.positionalCount + 1;
  // The check needs no further positional argument: a --check (or a
  // malformed --check=...) right after the stem starts the options.
  const std::string second = CommandArgument(2);
  if (first > 2 && count >= 2 && second.substr(0, second.find('=')) == CHECK_OPTION &&
      FindOption(program, CHECK_OPTION) != nullptr)
    first = 2;
  for (int n = first; n <= count; ++n) {
    const std::string word = CommandArgument(n);
    if (word.size() < 2 || word.compare(0, 2, "--") != 0) continue;  // ignored, as before
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const OptionRule* option = FindOption(program, name);
    if (option == nullptr) RefuseOption(program, "unknown option " + name);
    if (options.Has(name)) RefuseOption(program, "option " + name + " given twice");
    std::string value;
    if (option->kind == OptionKind::Flag) {
      if (equals != std::string::npos) RefuseOption(program, "option " + name + " takes no value");
    } else {
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (n < count) {
        // A following option is no value: "--csv --summary" lacks the file.
        value = CommandArgument(n + 1);
        if (value.compare(0, 2, "--") == 0)
          value.clear();
        else
          ++n;
      }
      if (value.empty()) RefuseOption(program, "option " + name + " needs a value");
    }
    if (option->kind == OptionKind::File) {
      for (const std::string& kept : protectedNames)
        if (SameFile(value, kept))
          RefuseOption(program, "option " + name + " must not name " + kept);
      // Only a regular file is replaced: never a link, a folder, a device.
      if (NamesOtherThanRegularFile(value))
        RefuseOption(program, "option " + name + ": " + value + " is not a regular file");
      for (std::string_view other : files) {
        if (SameFile(value, options.Value(other)))
          RefuseOption(program,
                       "options " + std::string(other) + " and " + name + " name the same file");
      }
      files.push_back(option->name);
    }
    options.Set(name, value);
  }
  return options;
}

bool StartFromData(const ProgramDescription& program, const Options& options) {
  if (!options.Has("--start")) return false;
  const std::string value = options.Value("--start");
  if (value != "auto") RefuseOption(program, "option --start: bad value " + value);
  return true;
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
