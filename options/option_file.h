// Files that an option asks for (a table, a picture), written whole or not
// at all.
//
// The file of each option is reserved when the options are read, before any
// input is read: its temporary file is made then, exclusively, in the folder
// of the name (temporary_file.h), so that a name that cannot be made there
// (too long, a folder that is missing or not writable) is refused with the
// other options, and nothing that exists is ever opened, followed or removed
// on its behalf.  The text is built in memory, written into that temporary
// file and put in place of the name in one step, so that a reader never sees
// part of a file and an earlier file of that name stays until the new one is
// complete; a replaced file's permission bits pass to the new one.  The
// console is flushed first: a failed report stops the run (101) before the
// file takes its name.  A failure to write, close or place the file stops the
// program with RunError and the file layer's code (the temporary file is
// removed first):
//   3 the folder does not exist, 4 too many open files,
//   5 access denied (also a name that has become something other than a
//   regular file during the run), 101 write error.
// A temporary file that is never placed is removed by the stop sequence,
// however the run ends.  Every line ends with CR LF, as in every file of the
// suite.
#pragma once

#include <string>
#include <string_view>

#include "common/fields.h"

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
  void Commit(FaultPlace where = std::source_location::current());

 private:
  std::string path_;
  std::string text_;
};

// Makes the temporary file of `path` now, for its Commit later.  Returns
// why it cannot be made, as the end of a refusal line ("its folder does not
// exist"), or an empty text when it was made.
std::string ReserveOptionFile(const std::string& path);

// A fresh temporary name beside `path` (its folder, a random base name).
std::string TemporaryNameFor(const std::string& path);

}  // namespace fit
