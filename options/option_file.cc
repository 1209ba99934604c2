#include "option_file.h"

#include <unistd.h>

#include <optional>

#include "console.h"
#include "files.h"
#include "stop.h"

namespace fit {

namespace {

// Removes the temporary file and stops with `code`.
[[noreturn]] void Abandon(const std::string& temporary, int code, std::source_location where) {
  ClearIoResult();
  DeleteFile(temporary, IoCheck::Tested);
  ClearIoResult();
  RunError(code, where);
}

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  // Short whatever the name is, so that a long legal name still has one.
  static unsigned made = 0;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return folder + ".fit-" + std::to_string(::getpid()) + "-" + std::to_string(++made) + ".tmp";
}

void OptionFile::Commit(std::source_location where) {
  // The report goes out first: a console that fails stops the run before any
  // file is made, so an earlier file of the name stays.
  FlushConsoleOrStop();
  // Only a regular file is ever replaced; a name that became something else
  // during the run (a link, a folder, a device) is refused.
  if (NamesOtherThanRegularFile(path_)) RunError(ACCESS_DENIED, where);
  const std::optional<unsigned> mode = RegularFileMode(path_);
  const std::string temporary = TemporaryNameFor(path_);
  TextWriter writer;
  writer.Create(temporary, IoCheck::Tested);
  if (const int code = IoResult(); code != 0) {
    // Nothing was made; nothing to remove.
    RunError(code, where);
  }
  // A replaced file keeps its permission bits.
  if (mode) writer.SetMode(*mode, IoCheck::Tested);
  writer.Write(text_);
  writer.Close(IoCheck::Tested);
  if (const int code = IoResult(); code != 0) Abandon(temporary, code, where);
  RenameFile(temporary, path_, IoCheck::Tested);
  if (const int code = IoResult(); code != 0) Abandon(temporary, code, where);
}

}  // namespace fit
