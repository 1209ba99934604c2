/*
 * Gives a fuzz target its process-wide setup, its input files and its verdict on how a run ended.
 * Prepare comes first, because ScratchPath and the truncation in Settle depend on the folder and
 * the redirected standard output that it sets up. A target then writes its files, runs the code,
 * settles, and judges the fault with RequireEnd.
 */
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fit::fuzz {

namespace {

std::string scratch;

// The scratch folder goes when the fuzzer ends.
void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

void Prepare() {
  // A non-empty scratch marks the setup as done, so a target can call this for every input.
  if (!scratch.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fit-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch = pattern;
  std::atexit(RemoveScratch);
  // The console goes to a file of the scratch folder, emptied before every
  // input (Settle), so that it never grows.
  const int console =
      ::open(ScratchPath("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (console < 0 || ::dup2(console, STDOUT_FILENO) < 0) std::abort();
  ::close(console);
  ClearArithmeticFaults();
}

std::string ScratchPath(const std::string& name) { return scratch + "/" + name; }

void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    std::abort();
  if (std::fclose(file) != 0) std::abort();
}

void Settle() {
  FlushConsole();
  // The file is open with O_APPEND, so the next write starts at 0 again instead of leaving a hole
  // up to the old offset.
  if (::ftruncate(STDOUT_FILENO, 0) != 0) std::abort();
  ClearIoResult();
  ClearArithmeticFaults();
}

void RequireEnd(const std::optional<Fault>& fault, std::initializer_list<int> codes,
                const char* what) {
  if (!fault) return;
  // With an empty list no code is accepted, so whatever the fault is, it aborts.
  for (const int code : codes)
    if (fault->code == code) return;
  std::fprintf(stderr, "%s ended with code %d\n", what, fault->code);
  std::abort();
}

}  // namespace fit::fuzz
