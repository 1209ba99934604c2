#include "common/temporary_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/files.h"
#include "common/platform.h"

namespace fit {

namespace {

// Room for ".fit-", a process number, "-", twelve hex digits and ".tmp".
constexpr std::size_t NAME_BYTES = 48;

// Names drawn before giving up on a folder where every one exists.
constexpr int NAME_ATTEMPTS = 100;

// Placings tried while the name keeps changing between regular file and none.
constexpr int PLACE_ATTEMPTS = 8;

// Removals of the replaced file tried before the placing is given up.
constexpr int REMOVE_ATTEMPTS = 3;

// One temporary file of the run.  Kept in a fixed table, so that the stop
// sequence can remove it without allocating.
struct Temporary {
  bool used = false;
  int folder = -1;  // the folder of the name, opened as a path only
  int fd = -1;      // the file while it is written
  dev_t device = 0;
  ino_t inode = 0;
  char name[NAME_BYTES] = {};
};

Temporary temporaries[MAX_TEMPORARY_FILES];

// 64 random bits: the system's generator, else the clock, the process and a
// counter, mixed (the splitmix64 finaliser).  A counter goes in either way,
// so two draws never repeat.
std::uint64_t RandomBits() {
  static std::uint64_t draws = 0;
  ++draws;
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    bits ^= static_cast<std::uint64_t>(::getpid()) << 40;
  }
  bits += draws * 0x9E3779B97F4A7C15u;
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
  return bits ^ (bits >> 31);
}

// The bits a new file gets from open(..., 0666): the umask taken away.  Read
// once, while the program has one thread.
mode_t NewFileMode() {
  static const mode_t mask = [] {
    const mode_t old = ::umask(077);
    ::umask(old);
    return old;
  }();
  return 0666 & ~mask;
}

// The folder part of `path` ("." for none) and its last component.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TemporaryMade Refused(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return {-1, PATH_NOT_FOUND, TemporaryRefusal::FolderMissing};
    case ENAMETOOLONG:
      return {-1, ACCESS_DENIED, TemporaryRefusal::NameTooLong};
    case EACCES:
    case EPERM:
    case EROFS:
      return {-1, ACCESS_DENIED, TemporaryRefusal::FolderNotWritable};
    case EMFILE:
    case ENFILE:
      return {-1, TOO_MANY_OPEN_FILES, TemporaryRefusal::TooManyOpenFiles};
    case ENOSPC:
    case EDQUOT:
      return {-1, WRITE_ERROR, TemporaryRefusal::DiskFull};
    default:
      return {-1, ACCESS_DENIED, TemporaryRefusal::Other};
  }
}

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void Release(Temporary& temporary) {
  CloseQuietly(temporary.fd);
  CloseQuietly(temporary.folder);
  temporary.used = false;
}

// True while the temporary name still holds the file this run made.
bool StillOurs(const Temporary& temporary) {
  struct stat info {};
  return ::fstatat(temporary.folder, temporary.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         info.st_dev == temporary.device && info.st_ino == temporary.inode;
}

void Remove(Temporary& temporary) {
  CloseQuietly(temporary.fd);
  if (temporary.folder >= 0 && StillOurs(temporary))
    ::unlinkat(temporary.folder, temporary.name, 0);
  Release(temporary);
}

// What the name holds: 1 a regular file (its bits in `mode`), 0 nothing, -1
// something else or a name that cannot be looked at.
int LookAt(const Temporary& temporary, const char* name, mode_t& mode) {
  struct stat info {};
  if (::fstatat(temporary.folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : -1;
  if (!S_ISREG(info.st_mode)) return -1;
  mode = info.st_mode & 07777;
  return 1;
}

// The check and a plain rename, where the file system knows no atomic
// placing: a name that holds something other than a regular file is refused.
int RenameAfterCheck(Temporary& temporary, const char* base) {
  mode_t mode = 0;
  if (LookAt(temporary, base, mode) < 0) return ACCESS_DENIED;
  if (::renameat(temporary.folder, temporary.name, temporary.folder, base) != 0)
    return FailureCode(FileStep::Rename, errno);
  Release(temporary);
  return 0;
}

bool FlagsUnknown(int error) { return error == EINVAL || error == ENOSYS; }

// Removes the replaced file that the exchange left under the temporary name,
// trying again after a failure (an interrupted or failed I/O may pass); 0, or
// the code of the last failure.
int RemoveReplaced(const Temporary& temporary) {
  int error = 0;
  for (int attempt = 0; attempt < REMOVE_ATTEMPTS; ++attempt) {
    if (::unlinkat(temporary.folder, temporary.name, 0) == 0 || errno == ENOENT) return 0;
    error = errno;
  }
  return FailureCode(FileStep::Rename, error);
}

// Takes the file under the temporary name as the one to remove at the end.
void Adopt(Temporary& temporary) {
  struct stat info {};
  if (::fstatat(temporary.folder, temporary.name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  temporary.device = info.st_dev;
  temporary.inode = info.st_ino;
}

}  // namespace

std::string TemporaryName(std::string_view avoid) {
  static const char* const HEX = "0123456789abcdef";
  for (;;) {
    std::uint64_t bits = RandomBits();
    std::string name = ".fit-" + std::to_string(::getpid()) + "-";
    for (int digit = 0; digit < 12; ++digit, bits >>= 4) name += HEX[bits & 15u];
    name += ".tmp";
    if (name != avoid) return name;
  }
}

TemporaryMade MakeTemporaryBeside(const std::string& path) {
  NewFileMode();
  int slot = 0;
  while (slot < MAX_TEMPORARY_FILES && temporaries[slot].used) ++slot;
  if (slot == MAX_TEMPORARY_FILES) return Refused(EMFILE);
  const std::string base = BaseOf(path);
  if (base.empty()) return Refused(EISDIR);
  Temporary& temporary = temporaries[slot];
  const std::string folder = FolderOf(path);
  int fd;
  while ((fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0 && errno == EINTR)
    StopOnBreakInFileCall();
  if (fd < 0) return Refused(errno);
  temporary.folder = fd;
  temporary.used = true;
  // A name the folder cannot hold would be found only at the rename.
  struct stat info {};
  if (::fstatat(temporary.folder, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENAMETOOLONG) {
    Release(temporary);
    return Refused(ENAMETOOLONG);
  }
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::string name = TemporaryName(base);
    name.copy(temporary.name, NAME_BYTES - 1);
    temporary.name[std::min(name.size(), NAME_BYTES - 1)] = '\0';
    // O_EXCL: nothing that exists is opened (a link is not followed, even a
    // dangling one, and a FIFO cannot block the open).
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    while ((fd = ::openat(temporary.folder, temporary.name, flags, 0600)) < 0 && errno == EINTR)
      StopOnBreakInFileCall();
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      const int error = errno;
      Release(temporary);
      return Refused(error);
    }
    temporary.fd = fd;
    if (::fstat(fd, &info) != 0) {
      Remove(temporary);
      return Refused(EIO);
    }
    temporary.device = info.st_dev;
    temporary.inode = info.st_ino;
    return {slot, 0, TemporaryRefusal::None};
  }
  Release(temporary);
  return Refused(EEXIST);
}

bool WriteTemporary(int slot, std::string_view bytes) {
  Temporary& temporary = temporaries[slot];
  return temporary.used && temporary.fd >= 0 && WriteWhole(temporary.fd, bytes);
}

int PlaceTemporary(int slot, const std::string& path) {
  Temporary& temporary = temporaries[slot];
  if (!temporary.used || temporary.fd < 0) return ACCESS_DENIED;
  const std::string base = BaseOf(path);
  mode_t mode = 0;
  int held = LookAt(temporary, base.c_str(), mode);
  if (held < 0) return ACCESS_DENIED;
  // A replaced file passes its bits on; a new one gets those of a plain create.
  if (::fchmod(temporary.fd, held == 1 ? mode : NewFileMode()) != 0) return ACCESS_DENIED;
  // A failed close can report a write that was delayed until now.
  const int fd = temporary.fd;
  temporary.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return WRITE_ERROR;
  for (int attempt = 0; attempt < PLACE_ATTEMPTS; ++attempt) {
    if (held == 0) {
      // Taken only while nothing has appeared under the name.
      if (::renameat2(temporary.folder, temporary.name, temporary.folder, base.c_str(),
                      RENAME_NOREPLACE) == 0) {
        Release(temporary);
        return 0;
      }
      if (FlagsUnknown(errno)) return RenameAfterCheck(temporary, base.c_str());
      if (errno != EEXIST) return FailureCode(FileStep::Rename, errno);
      held = LookAt(temporary, base.c_str(), mode);
      if (held < 0) return ACCESS_DENIED;
      continue;
    }
    if (::renameat2(temporary.folder, temporary.name, temporary.folder, base.c_str(),
                    RENAME_EXCHANGE) != 0) {
      if (FlagsUnknown(errno)) return RenameAfterCheck(temporary, base.c_str());
      if (errno != ENOENT || !StillOurs(temporary)) return FailureCode(FileStep::Rename, errno);
      held = 0;  // the name went away meanwhile
      continue;
    }
    // The name holds the new file now, the temporary name what it held.
    mode_t replacedMode = 0;
    if (LookAt(temporary, temporary.name, replacedMode) == 1) {
      const int removed = RemoveReplaced(temporary);
      if (removed == 0) {
        Release(temporary);
        return 0;
      }
      // No stray copy of the previous file may stay behind a run that goes
      // on: it goes back in place and the placing fails, so that the new
      // file (under the temporary name again) is removed as the run stops.
      // Should even that fail, the previous file is the one to remove.
      if (::renameat2(temporary.folder, temporary.name, temporary.folder, base.c_str(),
                      RENAME_EXCHANGE) != 0)
        Adopt(temporary);
      return removed;
    }
    // Something other than a regular file came back: it goes back in place.
    ::renameat2(temporary.folder, temporary.name, temporary.folder, base.c_str(), RENAME_EXCHANGE);
    return ACCESS_DENIED;
  }
  return ACCESS_DENIED;
}

void DiscardTemporary(int slot) {
  if (slot >= 0 && slot < MAX_TEMPORARY_FILES && temporaries[slot].used) Remove(temporaries[slot]);
}

void RemoveTemporaryFiles() {
  for (Temporary& temporary : temporaries)
    if (temporary.used) Remove(temporary);
}

}  // namespace fit
