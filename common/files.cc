#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/fields.h"
#include "common/number_syntax.h"
#include "common/platform.h"
#include "common/stop.h"

namespace fit {

namespace {

constexpr unsigned char END_MARK = 26;
// INTEGER_TOKEN_BYTES and REAL_TOKEN_BYTES, the bytes of a token that count,
// are in files.h.
constexpr std::size_t APPEND_TAIL_BYTES = 128;

std::atomic<int> pendingCode{0};

bool CodePending() { return pendingCode.load(std::memory_order_relaxed) != 0; }

// Settles a failed operation: a stop, or a code left for the caller to test.
bool Fail(int code, IoCheck check) {
  if (check == IoCheck::Stop) RunError(code);
  pendingCode.store(code, std::memory_order_relaxed);
  return false;
}

// True when the directory that would hold `path` is missing.
bool DirectoryMissing(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return false;
  const std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  return !S_ISDIR(info.st_mode);
}

// The failure code of an open, create or delete of `path` that failed with
// `error`.
int OpenFailureCode(int error, const std::string& path) {
  return FailureCode(FileStep::Open, error, error == ENOENT && DirectoryMissing(path));
}

// An open, read or write that a break signal interrupted is not tried again
// while a break is pending: a FIFO that no writer opens, or that sends
// nothing, must not hold a break up (StopOnBreakInFileCall).
int OpenFile(const std::string& path, int flags) {
  int fd;
  while ((fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666)) < 0 && errno == EINTR)
    StopOnBreakInFileCall();
  return fd;
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Reads up to `size` bytes at `offset`: the number read, or -1 on a failure.
ssize_t ReadAt(int fd, char* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      StopOnBreakInFileCall();
      continue;
    }
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Opens an input file: its descriptor, or -1 after Fail.  An input file may
// block (a FIFO): a break already pending is acted on first, since no signal
// may come again to interrupt the wait.  A folder is refused with 5.
int OpenForReading(const std::string& path, IoCheck check) {
  StopOnBreakInFileCall();
  const int fd = OpenFile(path, O_RDONLY);
  if (fd < 0) {
    Fail(OpenFailureCode(errno, path), check);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    CloseQuietly(fd);
    Fail(ACCESS_DENIED, check);
    return -1;
  }
  return fd;
}

}  // namespace

int FailureCode(FileStep step, int error, bool directoryMissing) {
  switch (step) {
    case FileStep::Read:
      return READ_ERROR;
    case FileStep::Write:
      return WRITE_ERROR;
    case FileStep::Rename:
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
    case FileStep::Open:
      break;
  }
  switch (error) {
    case ENOENT:
      return directoryMissing ? PATH_NOT_FOUND : FILE_NOT_FOUND;
    case ENOTDIR:
      return PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return TOO_MANY_OPEN_FILES;
    default:  // EACCES, EPERM, EROFS, EISDIR and whatever else refuses the file
      return ACCESS_DENIED;
  }
}

int IoResult() { return pendingCode.exchange(0, std::memory_order_relaxed); }

void ClearIoResult() { pendingCode.store(0, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// TextReader

TextReader::~TextReader() { Close(); }

bool TextReader::Open(const std::string& path, IoCheck check) {
  Close();
  fd_ = OpenForReading(path, check);
  return fd_ >= 0;
}

void TextReader::Close() {
  CloseQuietly(fd_);
  fd_ = -1;
  ended_ = false;
  position_ = 0;
  filled_ = 0;
  scan_ = Scan{};
}

int TextReader::Peek() {
  if (position_ >= filled_) {
    if (ended_ || fd_ < 0) return -1;
    StopOnBreakInFileCall();
    ssize_t n;
    while ((n = ::read(fd_, buffer_, sizeof buffer_)) < 0 && errno == EINTR)
      StopOnBreakInFileCall();
    position_ = 0;
    filled_ = 0;
    if (n < 0) {
      ended_ = true;
      RunError(READ_ERROR);
    }
    if (n == 0) {
      ended_ = true;
      return -1;
    }
    filled_ = static_cast<std::size_t>(n);
  }
  const auto byte = static_cast<unsigned char>(buffer_[position_]);
  if (byte == END_MARK) {
    ended_ = true;
    return -1;
  }
  return byte;
}

std::string_view TextReader::NextToken(std::size_t keep) {
  scan_.token.clear();
  int byte;
  while ((byte = Peek()) >= 0 && byte <= ' ') Advance();
  scan_.last = ScannedToken{{}, 0, scan_.line, scan_.column};  // where the token starts
  for (; (byte = Peek()) > ' '; ++scan_.last.length, Advance())
    if (scan_.token.size() < keep) scan_.token += static_cast<char>(byte);
  scan_.last.kept = scan_.token;
  return scan_.token;
}

std::int32_t TextReader::ReadInteger(std::source_location where) {
  if (CodePending()) return 0;
  const std::string_view token = NextToken(INTEGER_TOKEN_BYTES);
  if (token.empty()) return 0;
  std::int32_t value = 0;
  if (!ParseIntegerToken(token, value)) RunError(INVALID_NUMBER, where);
  return value;
}

Extended TextReader::ReadReal(std::source_location where) {
  if (CodePending()) return 0.0L;
  const std::string_view token = NextToken(REAL_TOKEN_BYTES);
  if (token.empty()) return 0.0L;
  Extended value = 0.0L;
  if (!ParseRealToken(token, value)) RunError(INVALID_NUMBER, where);
  return value;
}

bool TextReader::AtEndOfData() {
  // Reads do nothing while a code is pending, so no data can come.
  if (CodePending()) return true;
  int byte;
  while ((byte = Peek()) >= 0 && byte <= ' ') Advance();
  return byte < 0;
}

// ---------------------------------------------------------------------------
// ByteReader

ByteReader::~ByteReader() { Close(); }

bool ByteReader::Open(const std::string& path, IoCheck check) {
  Close();
  fd_ = OpenForReading(path, check);
  return fd_ >= 0;
}

void ByteReader::Close() {
  CloseQuietly(fd_);
  fd_ = -1;
}

std::size_t ByteReader::Read(char* data, std::size_t size) {
  if (fd_ < 0 || size == 0 || CodePending()) return 0;
  StopOnBreakInFileCall();
  ssize_t n;
  while ((n = ::read(fd_, data, size)) < 0 && errno == EINTR) StopOnBreakInFileCall();
  if (n < 0) RunError(READ_ERROR);
  return static_cast<std::size_t>(n);
}

// ---------------------------------------------------------------------------
// TextWriter

TextWriter::~TextWriter() { CloseQuietly(fd_); }

bool TextWriter::Create(const std::string& path, IoCheck check) {
  CloseQuietly(fd_);
  fd_ = -1;
  line_.clear();
  const int fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return Fail(OpenFailureCode(errno, path), check);
  fd_ = fd;
  return true;
}

bool TextWriter::Append(const std::string& path, IoCheck check) {
  CloseQuietly(fd_);
  fd_ = -1;
  line_.clear();
  // Read access is needed to find an end mark among the last bytes.
  const int fd = OpenFile(path, O_RDWR | O_APPEND);
  if (fd < 0) return Fail(OpenFailureCode(errno, path), check);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    CloseQuietly(fd);
    return Fail(ACCESS_DENIED, check);
  }
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t tail = size < APPEND_TAIL_BYTES ? size : APPEND_TAIL_BYTES;
    const off_t tailStart = static_cast<off_t>(size - tail);
    char bytes[APPEND_TAIL_BYTES];
    const ssize_t got = ReadAt(fd, bytes, tail, tailStart);
    if (got < 0) {
      CloseQuietly(fd);
      return Fail(READ_ERROR, check);
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      if (static_cast<unsigned char>(bytes[i]) != END_MARK) continue;
      if (::ftruncate(fd, tailStart + static_cast<off_t>(i)) != 0) {
        CloseQuietly(fd);
        return Fail(WRITE_ERROR, check);
      }
      break;
    }
  }
  fd_ = fd;
  return true;
}

void TextWriter::Write(std::string_view text) {
  if (CodePending()) return;
  line_.append(text);
}

void TextWriter::WriteLineEnd() {
  if (CodePending()) return;
  line_ += LINE_END;
  if (fd_ < 0) {
    line_.clear();
    return;
  }
  const bool written = WriteWhole(fd_, line_);  // a part taken is taken back
  line_.clear();
  if (!written) RunError(WRITE_ERROR);
}

bool TextWriter::Close(IoCheck check) {
  if (fd_ < 0) {
    line_.clear();
    return true;
  }
  bool written = true;
  // Like a line at its end: a part the file took is taken back.
  if (!line_.empty() && !CodePending()) written = WriteWhole(fd_, line_);
  line_.clear();
  const int fd = fd_;
  fd_ = -1;
  // A failed close can report a write that was delayed until now.
  if (::close(fd) != 0 && errno != EINTR) written = false;
  if (!written) return Fail(WRITE_ERROR, check);
  return true;
}

bool DeleteFile(const std::string& path, IoCheck check) {
  if (::unlink(path.c_str()) != 0) return Fail(OpenFailureCode(errno, path), check);
  return true;
}

bool TextWriter::SetMode(unsigned mode, IoCheck check) {
  if (fd_ < 0 || ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return Fail(ACCESS_DENIED, check);
  return true;
}

bool RenameFile(const std::string& from, const std::string& to, IoCheck check) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return Fail(FailureCode(FileStep::Rename, errno), check);
  return true;
}

bool NamesOtherThanRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

std::optional<unsigned> RegularFileMode(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<unsigned>(info.st_mode & 07777);
}

std::size_t WriteSome(int fd, const char* data, std::size_t size, const WriteHooks& hooks) {
  std::size_t done = 0;
  while (done < size) {
    if (hooks.beforeWrite != nullptr) hooks.beforeWrite();
    const std::size_t left = size - done;
    const std::size_t piece =
        hooks.pieceSize != nullptr ? hooks.pieceSize(data + done, left) : left;
    const ssize_t n = ::write(fd, data + done, piece);
    if (n < 0 && errno == EINTR) {
      if (hooks.breakEndsInterruptedWrite) StopOnBreakInFileCall();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && hooks.retryWhenFull != nullptr &&
        hooks.retryWhenFull())
      continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void CutBack(int fd, std::size_t bytes) {
  if (bytes == 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < static_cast<off_t>(bytes)) return;
  const off_t kept = end - static_cast<off_t>(bytes);
  if (::ftruncate(fd, kept) == 0) ::lseek(fd, kept, SEEK_SET);
}

bool WriteWhole(int fd, std::string_view bytes) {
  const std::size_t done = WriteSome(fd, bytes.data(), bytes.size());
  if (done == bytes.size()) return true;
  CutBack(fd, done);
  return false;
}

// ---------------------------------------------------------------------------
// TextReader: the token places of the input check

ScannedToken TextReader::ScanToken(std::size_t keep) {
  NextToken(keep);
  return scan_.last;
}

bool TextReader::EndMarkBeforeMoreBytes(int& line, int& column) {
  // Peek leaves a byte 26 unconsumed at position_; the physical end leaves
  // position_ at filled_.
  if (Peek() >= 0 || position_ >= filled_) return false;
  bool more = position_ + 1 < filled_;
  if (!more) {
    // The mark is the last byte read so far: look for one more byte.
    char next;
    ssize_t n;
    do n = ::read(fd_, &next, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) RunError(READ_ERROR);
    more = n > 0;
  }
  if (more) {
    line = scan_.line;
    column = scan_.column;
  }
  return more;
}

}  // namespace fit
