/* A preloaded counter of logl calls, for the benchmark only:
 *   LD_PRELOAD=liblogl_counter.so LOGL_COUNT_FILE=out bootfit p 1000
 * counts every call of logl in the process (all threads) and writes the
 * count to LOGL_COUNT_FILE when the process ends (the programs end through
 * _exit, so that is caught too); the value itself comes from libm. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static atomic_ullong calls;
static long double (*real_logl)(long double);

static void write_count(void) {
  const char* path = getenv("LOGL_COUNT_FILE");
  if (path == NULL) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%llu\n", (unsigned long long)atomic_load(&calls));
  fclose(f);
}

__attribute__((constructor)) static void start(void) {
  real_logl = (long double (*)(long double))dlsym(RTLD_NEXT, "logl");
  atexit(write_count);
}

long double logl(long double x) {
  atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
  return real_logl(x);
}

void _exit(int status) {
  write_count();
  void (*real_exit)(int) = (void (*)(int))dlsym(RTLD_NEXT, "_exit");
  real_exit(status);
  for (;;) {
  }
}
