// Runs a built program in a directory and captures what it shows.
#pragma once

#include <string>
#include <vector>

namespace fit::testing {

struct ProgramRun {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal number
};

// Runs `program` with `args` in `dir`; `env` entries (NAME=VALUE) are added to
// the environment.  Standard output goes to `stdoutPath` instead of a pipe
// when that is not empty (for example /dev/full).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::vector<std::string>& env = {},
                      const std::string& stdoutPath = {});

// A fresh empty folder in the temporary folder ($TMPDIR, else /tmp), removed
// with all it holds when the object goes out of scope.  A forked child that
// ends with _exit leaves the removal to its parent.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // The folder's absolute path, without a trailing slash.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// In a forked child before it runs a program: the break signals (INT, TERM,
// HUP, QUIT) back at their default action, so that a test whose own parent
// ignores them (a job that a script put in the background) still sees the
// program catch them.
void DefaultBreakSignals();

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);

// Folder of the built test programs (set by CMake).
std::string BuildDir();

}  // namespace fit::testing
