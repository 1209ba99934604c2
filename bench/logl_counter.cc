// A preloaded counter of logl calls, for the benchmark only:
//   LD_PRELOAD=liblogl_counter.so LOGL_COUNT_FILE=out bootfit p 1000
// counts every call of logl in the process (all threads) and writes the count
// to LOGL_COUNT_FILE when the process ends; the programs end through _exit,
// so that is caught as well as exit.  The value itself comes from libm.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned long long> calls{0};

void WriteCount() {
  const char* path = std::getenv("LOGL_COUNT_FILE");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "%llu\n", calls.load());
    std::fclose(f);
  }
}

using LogFunction = long double (*)(long double);
using ExitFunction = void (*)(int);

LogFunction RealLogl() {
  static const LogFunction real = reinterpret_cast<LogFunction>(dlsym(RTLD_NEXT, "logl"));
  return real;
}

[[gnu::constructor]] void Start() {
  RealLogl();
  std::atexit(WriteCount);
}

}  // namespace

extern "C" long double logl(long double x) noexcept {
  calls.fetch_add(1, std::memory_order_relaxed);
  return RealLogl()(x);
}

extern "C" [[noreturn]] void _exit(int status) {
  WriteCount();
  reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "_exit"))(status);
  __builtin_unreachable();
}
