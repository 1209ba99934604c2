/*
 * Replaces a file in one step: Commit writes the text to a temporary file beside the target, then
 * renames it over the target, so a failure on the way leaves the old file as it was.
 */
#include "option_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "files.h"
#include "stop.h"

namespace fit {

namespace {

constexpr int PATH_NOT_FOUND = 3;
constexpr int ACCESS_DENIED = 5;
constexpr int WRITE_ERROR = 101;

int RenameFailureCode(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT:
    case EIO:
      return WRITE_ERROR;
    default:
      return ACCESS_DENIED;
  }
}

// Removes the temporary file and stops with `code`.
[[noreturn]] void Abandon(const std::string& temporary, int code, std::source_location where) {
  IoResult();
  DeleteFile(temporary, IoCheck::Tested);
  // Drops the code of a failed deletion, so the run ends with the first failure's code.
  IoResult();
  RunError(code, where);
}

}  // namespace

// Stays in the target's folder, since a rename cannot cross file systems: "a/b" in process 42
// gives "a/.b.42.tmp".
std::string TemporaryNameFor(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + base + "." + std::to_string(::getpid()) + ".tmp";
}

void OptionFile::Commit(std::source_location where) {
  const std::string temporary = TemporaryNameFor(path_);
  TextWriter writer;
  writer.Create(temporary, IoCheck::Tested);
  if (const int code = IoResult(); code != 0) {
    // Nothing was made; nothing to remove.
    RunError(code, where);
  }
  writer.Write(text_);
  writer.Close(IoCheck::Tested);
  // A failed Write leaves its code pending through Close, so one test covers both.
  if (const int code = IoResult(); code != 0) Abandon(temporary, code, where);
  if (std::rename(temporary.c_str(), path_.c_str()) != 0)
    Abandon(temporary, RenameFailureCode(errno), where);
}

std::string FormatExact(Extended x) {
  x = Checked(x);
  char buffer[64];
  // One digit and 20 decimals make 21 significant digits, enough for a 64-bit mantissa to read
  // back unchanged.
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, 20);
  return std::string(buffer, result.ptr);
}

}  // namespace fit
