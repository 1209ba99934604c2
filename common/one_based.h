// Fixed-size arrays indexed from 1, with the index always checked.
//
// OneBased<T, N> holds N elements at indices 1..N.  An index outside that
// range stops the program with RunError 201; the check can not be switched
// off.  The type is trivially copyable when T is, so passing it by value is a
// plain copy and nothing touches the heap.  Narrow<T>(v) converts a count to
// a smaller integer type, also stopping with 201 when it does not fit.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <source_location>
#include <type_traits>

#include "common/stop.h"

namespace fit {

[[noreturn]] [[gnu::cold]] void RangeFault(std::source_location where);

template <class T, int N>
struct OneBased {
  static_assert(N >= 1);
  std::array<T, N> items{};

  static constexpr int size() { return N; }

  T& operator[](int i) {
    if (i < 1 || i > N) [[unlikely]]
      RangeFault(std::source_location::current());
    return items[static_cast<std::size_t>(i - 1)];
  }
  const T& operator[](int i) const {
    if (i < 1 || i > N) [[unlikely]]
      RangeFault(std::source_location::current());
    return items[static_cast<std::size_t>(i - 1)];
  }
  // The same access, reporting the caller's place on a bad index.
  T& at(int i, std::source_location where = std::source_location::current()) {
    if (i < 1 || i > N) [[unlikely]]
      RangeFault(where);
    return items[static_cast<std::size_t>(i - 1)];
  }
  const T& at(int i, std::source_location where = std::source_location::current()) const {
    if (i < 1 || i > N) [[unlikely]]
      RangeFault(where);
    return items[static_cast<std::size_t>(i - 1)];
  }
  void fill(const T& value) { items.fill(value); }
  bool operator==(const OneBased&) const = default;
};

template <class To, class From>
To Narrow(From value, std::source_location where = std::source_location::current()) {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
  if (!std::in_range<To>(value)) [[unlikely]]
    RangeFault(where);
  return static_cast<To>(value);
}

}  // namespace fit
