// Files that an option asks for (a table, a picture, a JSON document),
// written all together at the end of a run, or none of them.
//
// The file of each option is reserved when the options are read, before any
// input is read: its temporary file is made then, exclusively, in the folder
// of the name (temporary_file.h), so that a name that cannot be made there
// (too long, a folder that is missing or not writable) is refused with the
// other options, and nothing that exists is ever opened, followed or removed
// on its behalf.  The request of the run carries each reservation as a
// ReservedFile.
//
// A run builds the text of every file in memory and hands it to its
// OptionOutputs; PlaceAll, the last step of the run, first flushes the
// console (a failed report stops the run, 101, before any file takes its
// name), then writes every temporary file, and only when all of them are
// written puts each in place of its name in one step, so that a reader
// never sees part of a file and a run that stops before the end (a fault, a
// refusal, a break, a full disk) leaves every earlier file of those names as
// it was.  A replaced file's permission bits pass to the new one.  A failure
// to write, close or place a file stops the program with RunError and the
// file layer's code, at the place that added the file (the temporary files
// are removed first):
//   3 the folder does not exist, 4 too many open files,
//   5 access denied (also a name that has become something other than a
//   regular file during the run), 101 write error.
// Placing is the one step that can still fail after an earlier file of the
// run took its name (a name turned into a folder meanwhile): then the files
// placed before it stay.  A temporary file that is never placed is removed
// by the stop sequence, however the run ends.  Every line ends with CR LF,
// as in every file of the suite.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/fields.h"
#include "common/stop.h"

namespace fit {

// The reserved file of one option: its name and its temporary file.
class ReservedFile {
 public:
  ReservedFile(std::string path, int slot) : path_(std::move(path)), slot_(slot) {}
  const std::string& Path() const { return path_; }
  int Slot() const { return slot_; }

 private:
  std::string path_;
  int slot_;
};

// Text of a file, built line by line.
class FileText {
 public:
  void Write(std::string_view text) { text_.append(text); }
  void WriteLine(std::string_view text = {}) {
    text_.append(text);
    text_.append(LINE_END);
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The option files of a run, waiting for the end of the run.
class OptionOutputs {
 public:
  // Adds the whole text of `file`; a failure to write or place it is
  // reported at `where`.
  void Add(const ReservedFile& file, std::string text,
           FaultPlace where = std::source_location::current());

  // Writes every file, then places them all (see above), or stops the program.
  void PlaceAll();

  bool Empty() const { return pending_.empty(); }

 private:
  struct Pending {
    const ReservedFile* file;
    std::string text;
    FaultPlace where;
  };
  std::vector<Pending> pending_;
};

// Draws the picture of --plot by `draw` (which adds it to the outputs).  A
// picture that cannot be drawn (an arithmetic or range fault in its layout,
// such as an axis whose values overflow) does not end a finished run with a
// run-time error: the run is refused instead, with the line
//   the picture of --plot cannot be drawn (run-time error 205): no option file is written
// and exit status 1, and no file of any option is placed.  Any other stop
// (a break, memory that runs out) ends the run as it would anywhere.
template <class Draw>
void DrawPictureOrRefuse(Draw&& draw) {
  RefuseUndrawablePicture(CatchFault(std::forward<Draw>(draw)));
}
void RefuseUndrawablePicture(const std::optional<Fault>& fault);

// Makes the temporary file of `path` now, for PlaceAll later: its
// reservation, or, with `slot` -1, why it cannot be made as the end of a
// refusal line ("its folder does not exist").
struct Reservation {
  int slot = -1;
  std::string reason;
};
Reservation ReserveOptionFile(const std::string& path);

// A fresh temporary name beside `path` (its folder, a random base name).
std::string TemporaryNameFor(const std::string& path);

}  // namespace fit
