#include "options/option_file.h"

#include <unistd.h>

#include "common/console.h"
#include "common/files.h"
#include "common/stop.h"
#include "common/temporary_file.h"

namespace fit {

namespace {

// The reason for a refusal line, by what kept the file from being made.
std::string RefusalReason(TemporaryRefusal refusal) {
  switch (refusal) {
    case TemporaryRefusal::None:
      return {};
    case TemporaryRefusal::NameTooLong:
      return "the name is too long";
    case TemporaryRefusal::FolderMissing:
      return "its folder does not exist";
    case TemporaryRefusal::FolderNotWritable:
      return "its folder is not writable";
    case TemporaryRefusal::TooManyOpenFiles:
      return "too many open files";
    case TemporaryRefusal::DiskFull:
      return "the disk is full";
    case TemporaryRefusal::Other:
      break;
  }
  return "the system refuses it";
}

}  // namespace

Reservation ReserveOptionFile(const std::string& path) {
  const TemporaryMade made = MakeTemporaryBeside(path);
  if (made.slot < 0) return {-1, RefusalReason(made.refusal)};
  return {made.slot, {}};
}

std::string TemporaryNameFor(const std::string& path) {
  // Short whatever the name is, so that a long legal name still has one.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return folder + TemporaryName(slash == std::string::npos ? path : path.substr(slash + 1));
}

void RefuseUndrawablePicture(const std::optional<Fault>& fault) {
  if (!fault) return;
  switch (fault->code) {
    case 200:  // division by zero
    case 201:  // a value outside its range
    case 205:  // overflow
    case 207:  // invalid operation
      break;
    default:
      RaiseFault(*fault);
  }
  WriteLine("the picture of --plot cannot be drawn (run-time error " + std::to_string(fault->code) +
            "): no option file is written");
  StopProgram(1);
}

void OptionOutputs::Add(const ReservedFile& file, std::string text, FaultPlace where) {
  pending_.push_back(Pending{&file, std::move(text), where});
}

void OptionOutputs::PlaceAll() {
  if (pending_.empty()) return;
  // The report goes out first: a console that fails stops the run before any
  // file takes its name, so every earlier file of those names stays.
  FlushConsoleOrStop();
  for (const Pending& file : pending_) {
    if (!WriteTemporary(file.file->Slot(), file.text)) {
      RemoveTemporaryFiles();
      ClearIoResult();
      RunError(WRITE_ERROR, file.where);
    }
  }
  for (const Pending& file : pending_) {
    // Only a regular file is ever replaced; a name that became something else
    // during the run (a link, a folder, a FIFO) is put back and refused.
    if (const int code = PlaceTemporary(file.file->Slot(), file.file->Path()); code != 0) {
      RemoveTemporaryFiles();
      ClearIoResult();
      RunError(code, file.where);
    }
  }
  pending_.clear();
}

}  // namespace fit
