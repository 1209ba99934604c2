#include "options/option_file.h"

#include <unistd.h>

#include <optional>
#include <vector>

#include "common/console.h"
#include "common/files.h"
#include "common/stop.h"
#include "common/temporary_file.h"

namespace fit {

namespace {

// A temporary file made for a name and not yet committed.
struct Reservation {
  std::string path;
  int slot;
};

std::vector<Reservation> reservations;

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

// Takes the reservation of `path` out of the list: its slot, or -1.
int TakeReservation(const std::string& path) {
  for (auto it = reservations.begin(); it != reservations.end(); ++it) {
    if (it->path != path) continue;
    const int slot = it->slot;
    reservations.erase(it);
    return slot;
  }
  return -1;
}

// Removes the temporary file and stops with `code`.
[[noreturn]] void Abandon(int slot, int code, FaultPlace where) {
  DiscardTemporary(slot);
  ClearIoResult();
  RunError(code, where);
}

}  // namespace

std::string ReserveOptionFile(const std::string& path) {
  const TemporaryMade made = MakeTemporaryBeside(path);
  if (made.slot < 0) return RefusalReason(made.refusal);
  reservations.push_back(Reservation{path, made.slot});
  return {};
}

std::string TemporaryNameFor(const std::string& path) {
  // Short whatever the name is, so that a long legal name still has one.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return folder + TemporaryName(slash == std::string::npos ? path : path.substr(slash + 1));
}

void OptionFile::Commit(FaultPlace where) {
  // The report goes out first: a console that fails stops the run before the
  // file takes its name, so an earlier file of the name stays.
  FlushConsoleOrStop();
  int slot = TakeReservation(path_);
  if (slot < 0) {
    // Not reserved at the start (a file that no option named): made now.
    const TemporaryMade made = MakeTemporaryBeside(path_);
    if (made.slot < 0) RunError(made.code, where);
    slot = made.slot;
  }
  if (!WriteTemporary(slot, text_)) Abandon(slot, WRITE_ERROR, where);
  // Only a regular file is ever replaced; a name that became something else
  // during the run (a link, a folder, a FIFO) is put back and refused.
  if (const int code = PlaceTemporary(slot, path_); code != 0) Abandon(slot, code, where);
}

}  // namespace fit
