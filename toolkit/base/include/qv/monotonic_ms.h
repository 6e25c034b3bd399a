// Milliseconds on the system's monotonic clock (QueryPerformanceCounter), readable on any
// thread, for the engine's loop clock and for ages measured off the loop.
#pragma once
#include <windows.h>

#include <cstdint>

namespace qv {

inline int64_t monotonicMs() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Split to keep counter * 1000 from overflowing on machines with a fast counter.
  const int64_t ticks = now.QuadPart;
  return (ticks / frequency) * 1000 + (ticks % frequency) * 1000 / frequency;
}

}  // namespace qv
