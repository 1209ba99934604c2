// Text files: reading number tokens, writing result files.
//
// Every file operation ends with a failure code or none:
//   2 file not found, 3 path not found, 4 too many open files,
//   5 access denied (a directory counts here), 100 read error,
//   101 write error (the system took a write only in part).
// With IoCheck::Stop a failure stops the program with RunError and the code,
// right after the operation.  With IoCheck::Tested the caller tests the
// outcome itself: the code stays pending until IoResult() reads and clears
// it, and while it is pending reads and writes on any file do nothing (a read
// gives 0); opening, creating, closing and deleting still act.
//
// An open, read or write that blocks (a FIFO that no writer opens, or that
// sends nothing) gives way to a break: a pending break ends the run there
// with 255, or by its termination signal (StopOnBreakInFileCall).
//
// Token rules of TextReader: bytes 0..32 separate tokens; byte 26 or the
// physical end marks the end of the data and is never consumed.  A token is
// read whole, but only its first 32 (integer) or 64 (real) bytes count.  A
// read at the end of the data gives 0 and no error, however often.  An
// invalid token stops the program with RunError 106.  The token syntaxes are
// those of number_syntax.h.
//
// The reader also knows where each token stands (line and column, from 1,
// counting bytes; a line ends at a line feed), so that the input check can
// name the place of what it finds with the very tokens a run reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/real.h"

namespace fit {

enum class IoCheck { Stop, Tested };

// The failure codes.
inline constexpr int FILE_NOT_FOUND = 2;
inline constexpr int PATH_NOT_FOUND = 3;
inline constexpr int TOO_MANY_OPEN_FILES = 4;
inline constexpr int ACCESS_DENIED = 5;
inline constexpr int READ_ERROR = 100;
inline constexpr int WRITE_ERROR = 101;
inline constexpr int INVALID_NUMBER = 106;

// The kinds of file operation, as far as the failure code goes.
enum class FileStep {
  Open,    // open for reading, create, open for appending, delete
  Read,    // a read of file data
  Write,   // a write, a cut, or a close that reports a delayed write
  Rename,  // a rename onto a name
};

// The failure code of a `step` that the system refused with errno `error`:
// an open gives 2 (ENOENT), 3 (ENOENT where the folder that would hold the
// file is missing, ENOTDIR), 4 (EMFILE, ENFILE) or 5 (any other refusal:
// EACCES, EPERM, EROFS, EISDIR, ...); every failed read is 100 and every
// failed write 101, whatever the error.  A rename gives 3 (ENOENT, ENOTDIR),
// 101 (ENOSPC, EDQUOT, EIO) or 5 (any other refusal).
int FailureCode(FileStep step, int error, bool directoryMissing = false);

// The pending failure code (0 for none); reading it clears it.
int IoResult();

// Drops the pending failure code unread, for a caller that does not care
// whether the operations before it failed.
void ClearIoResult();

// The bytes of a token that count: the rest of a longer token is skipped.
inline constexpr std::size_t INTEGER_TOKEN_BYTES = 32;
inline constexpr std::size_t REAL_TOKEN_BYTES = 64;

// A token as the reader took it, without any syntax test.
struct ScannedToken {
  std::string_view kept;   // its first `keep` bytes; empty at the end of the data
  std::size_t length = 0;  // all its bytes, the skipped ones included
  int line = 0;            // where its first byte stands
  int column = 0;
};

class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader();

  // Opens `path` for reading; false (and the code) on failure.
  bool Open(const std::string& path, IoCheck check = IoCheck::Stop);
  void Close();

  std::int32_t ReadInteger(std::source_location where = std::source_location::current());
  Extended ReadReal(std::source_location where = std::source_location::current());
  // Skips separators; true when the end of the data follows.
  bool AtEndOfData();

  // The next token as ReadInteger (keep INTEGER_TOKEN_BYTES) or ReadReal
  // (REAL_TOKEN_BYTES) would take it, with its place; no syntax test.
  ScannedToken ScanToken(std::size_t keep);
  // At the end of the data: true when it is a byte 26 that more bytes follow
  // (which the run never reads); `line` and `column` then give its place.
  bool EndMarkBeforeMoreBytes(int& line, int& column);

 private:
  int Peek();  // next byte, or -1 at the end of the data
  // Steps past the byte Peek gave, keeping count of the line and column.
  void Advance() {
    if (buffer_[position_] == '\n') {
      ++scan_.line;
      scan_.column = 1;
    } else {
      ++scan_.column;
    }
    ++position_;
  }
  std::string_view NextToken(std::size_t keep);

  // The token being read, the place of the next byte, and the last token.
  struct Scan {
    std::string token;
    int line = 1;
    int column = 1;
    ScannedToken last;
  };

  int fd_ = -1;
  bool ended_ = false;  // the physical end or byte 26 was met
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  Scan scan_;
  char buffer_[1 << 16];
};

// A file read as raw bytes, block by block, for readers with rules of their
// own (the CSV tables): no token rules and no end mark, so byte 26 is a byte
// like any other.  Opening fails as TextReader's does (a folder is 5); a read
// that fails stops the program with RunError 100; while a failure code is
// pending a read gives nothing, as every read of the file layer does.
class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;
  ~ByteReader();

  // Opens `path` for reading; false (and the code) on failure.
  bool Open(const std::string& path, IoCheck check = IoCheck::Stop);
  void Close();
  // Reads up to `size` bytes into `data`: the number read, 0 at the end.
  std::size_t Read(char* data, std::size_t size);

 private:
  int fd_ = -1;
};

// A text file written line by line: each line reaches the file whole, in one
// system write, at its line end, so a stop never leaves part of a line.
class TextWriter {
 public:
  TextWriter() = default;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter();

  // Creates `path` empty (an existing file is emptied).
  bool Create(const std::string& path, IoCheck check = IoCheck::Stop);
  // Opens an existing `path` for appending.  A byte 26 among its last 128
  // bytes first cuts the file at the first such byte of that block.
  bool Append(const std::string& path, IoCheck check = IoCheck::Stop);
  void Write(std::string_view text);
  void WriteLineEnd();
  bool Close(IoCheck check = IoCheck::Stop);
  bool IsOpen() const { return fd_ >= 0; }
  // Gives the open file the permission bits `mode`; false (and 5) on failure.
  bool SetMode(unsigned mode, IoCheck check = IoCheck::Stop);

 private:
  int fd_ = -1;
  std::string line_;
};

bool DeleteFile(const std::string& path, IoCheck check = IoCheck::Stop);

// Renames `from` onto `to` (replacing a file of that name in one step).
bool RenameFile(const std::string& from, const std::string& to, IoCheck check = IoCheck::Stop);

// True when `path` itself (a symbolic link is not followed) exists and is
// not a regular file: a link, a folder, a device, a FIFO or a socket.
bool NamesOtherThanRegularFile(const std::string& path);

// The permission bits of the regular file `path`, when it is one.
std::optional<unsigned> RegularFileMode(const std::string& path);

// How WriteSome goes on with a write: every member may be left out.
struct WriteHooks {
  // The bytes of the rest to send in one write; all of them when left out.
  std::size_t (*pieceSize)(const char* data, std::size_t size) = nullptr;
  // Called before every write (it may stop the program).
  void (*beforeWrite)() = nullptr;
  // After a write that would have had to wait: true to try again.
  bool (*retryWhenFull)() = nullptr;
  // A write that a signal interrupted ends the run when a break or a
  // termination is pending (a file that blocks, such as a FIFO nobody
  // reads, cannot hold the run); false goes on writing.
  bool breakEndsInterruptedWrite = true;
};

// Writes what `fd` takes of data[0..size), again after an interrupted write
// and after a write that took part: the number of bytes written, which is
// `size` unless a write failed or took nothing.
std::size_t WriteSome(int fd, const char* data, std::size_t size, const WriteHooks& hooks = {});

// Takes back the last `bytes` written to `fd` when it is a regular file, so
// that a write the file took only in part leaves no part of a line.
void CutBack(int fd, std::size_t bytes);

// Writes all of `bytes` to `fd`; false when the file took only part of them
// (a full disk, a file-size limit), and that part is then taken back.
bool WriteWhole(int fd, std::string_view bytes);

}  // namespace fit
