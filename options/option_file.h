// Files that an option asks for (a table, a picture), written whole or not
// at all.
//
// The text is built in memory, written into a temporary file in the same
// folder (".fit-PID-N.tmp") and renamed onto the name asked for, so that a
// reader never sees part of a file and an earlier file of that name stays
// until the new one is complete; a replaced file's permission bits pass to
// the new one.  The console is flushed first: a failed report stops the run
// (101) before any file is made.  A failure to create, write, close or
// rename stops the program with RunError and the file layer's code (the
// temporary file is removed first):
//   3 the folder does not exist, 4 too many open files,
//   5 access denied (also a name that has become something other than a
//   regular file during the run), 101 write error.
// Every line ends with CR LF, as in every file of the suite.
#pragma once

#include <string>
#include <string_view>

#include "fields.h"

namespace fit {

class OptionFile {
 public:
  explicit OptionFile(std::string path) : path_(std::move(path)) {}

  void Write(std::string_view text) { text_.append(text); }
  void WriteLine(std::string_view text = {}) {
    text_.append(text);
    text_.append(LINE_END);
  }

  // Writes the file whole under its name, or stops the program.
  void Commit(std::source_location where = std::source_location::current());

 private:
  std::string path_;
  std::string text_;
};

// The temporary name beside `path` that Commit writes first.
std::string TemporaryNameFor(const std::string& path);

}  // namespace fit
