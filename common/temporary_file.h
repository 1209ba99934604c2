// Temporary files that become a named file whole, in one step.
//
// A temporary file is made in the folder of the name it will take, under
// ".fit-PID-RRRRRRRRRRRR.tmp" (R a random hex digit), created exclusively:
// an entry of that name (a file, a link, a FIFO, anything) is never opened,
// followed or removed; another random name is drawn instead.  It is made
// with mode 0600 and gets its final bits when it is placed.  The folder is
// held open from the making on, so the temporary and the final name are
// always in the same folder.
//
// Placing it is atomic with the check of what the name holds: when the name
// does not exist it is taken only if it still does not (no replacing); when
// it exists, the two are exchanged and what came back is looked at: a
// regular file is removed, anything else (a link, a FIFO, a folder made
// during the run) is put back and the placing fails with 5.  A replaced file
// that cannot be removed (an I/O error, three times) is put back as well and
// the placing fails with the removal's code (101 for EIO), so that no copy
// of it stays under a temporary name.  Where the file
// system knows neither step, the check and a plain rename stand in.
//
// Every temporary file not yet placed is removed by RemoveTemporaryFiles,
// which the stop sequence calls on every ending; it allocates nothing, so it
// works when the memory has run out.
#pragma once

#include <string>
#include <string_view>

namespace fit {

// Why a temporary file beside a name cannot be made.
enum class TemporaryRefusal {
  None,
  NameTooLong,        // the name (or its folder's) is longer than the system allows
  FolderMissing,      // the folder of the name does not exist (or is no folder)
  FolderNotWritable,  // the folder refuses a new file (permissions, read-only)
  TooManyOpenFiles,
  DiskFull,  // no room or no free entry for a new file
  Other,
};

// The outcome of MakeTemporaryBeside.
struct TemporaryMade {
  int slot = -1;  // the temporary file, or -1
  int code = 0;   // the file code of the failure (3, 4, 5, 101), or 0
  TemporaryRefusal refusal = TemporaryRefusal::None;
};

// The most temporary files a run can hold at once.
inline constexpr int MAX_TEMPORARY_FILES = 8;

// Makes an empty temporary file beside `path` (see above), after checking
// that `path` itself could be made there (its length).  A name that exists
// as something other than a regular file is not refused here.
TemporaryMade MakeTemporaryBeside(const std::string& path);

// Appends `bytes` to the temporary file; false (a write error) when the file
// took only part of them.
bool WriteTemporary(int slot, std::string_view bytes);

// Gives the temporary file its final bits (those of the regular file at
// `path`, else 0666 without the umask), closes it and puts it in place of
// `path` as described above.  0 on success, else the file code: 5 for a name
// that holds something other than a regular file, 101 for a failed write or
// close, the rename's or the removal's code (3, 5, 101) otherwise.  On a failure the
// temporary file stays until DiscardTemporary or RemoveTemporaryFiles.
int PlaceTemporary(int slot, const std::string& path);

// Removes the temporary file of `slot` (when it is still ours) and frees the slot.
void DiscardTemporary(int slot);

// Removes every temporary file not yet placed; allocates nothing.
void RemoveTemporaryFiles();

// A fresh random temporary name (without a folder), never equal to `avoid`.
std::string TemporaryName(std::string_view avoid = {});

}  // namespace fit
