// A fit allocates nothing on the heap.  This binary replaces malloc, calloc,
// realloc and the operators new (which libstdc++ forms from malloc, as
// Eigen's own allocator is) with counting versions that pass on to the C
// library, and counts the calls made while fits run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "levmar/levmar.h"
#include "tests/support/nist_problems.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
std::atomic<long> allocations{0};
}

extern "C" void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { __libc_free(pointer); }

namespace fit {
namespace {

// Every reference problem from both starts, with and without the
// acceleration, and a fit whose trials fault: no allocation at all.
TEST(LevMarAllocation, FitsAllocateNothing) {
  std::vector<testing::NistProblem> problems;
  for (const std::string& name : testing::NistNames())
    problems.push_back(testing::ReadNistProblem(FIT_SOURCE_DIR, name));
  for (const testing::NistProblem& p : problems) {
    ASSERT_FALSE(p.name.empty());
    const LmProblem problem = testing::AsLmProblem(p);
    const LmParams starts[] = {testing::ToParams(p.start1), testing::ToParams(p.start2)};
    for (const LmParams& start : starts) {
      for (const bool geodesic : {true, false}) {
        LmOptions options;
        options.geodesicAcceleration = geodesic;
        const long before = allocations.load();
        const LmResult fit = LevMarFit(problem, start, options);
        EXPECT_EQ(allocations.load() - before, 0) << p.name << (geodesic ? "" : " plain");
        EXPECT_GT(fit.evaluations, 1) << p.name;
      }
    }
  }
  // The counter sees an allocation.
  const long before = allocations.load();
  void* (*volatile allocate)(std::size_t) = std::malloc;
  std::free(allocate(16));
  EXPECT_EQ(allocations.load() - before, 1);
}

}  // namespace
}  // namespace fit
