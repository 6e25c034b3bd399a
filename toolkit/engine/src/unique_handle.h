// One move-only owner for the engine's Win32 handles, instantiated per kind with a traits
// type (its "no handle" value and its release function). Releasing keeps the caller's
// GetLastError().
#pragma once
#include <windows.h>

#include <utility>

namespace qv::engine {

template <class Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Traits::invalid())) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, Traits::invalid()));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle get() const { return h_; }
  explicit operator bool() const { return h_ != Traits::invalid(); }
  void reset(Handle h = Traits::invalid()) {
    if (h_ != Traits::invalid()) {
      DWORD saved = GetLastError();
      Traits::close(h_);
      SetLastError(saved);
    }
    h_ = h;
  }

 private:
  Handle h_ = Traits::invalid();
};

// The screen's device context from GetDC(NULL).
struct ScreenDcTraits {
  using Handle = HDC;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ReleaseDC(nullptr, h); }
};
// Memory device contexts from CreateCompatibleDC.
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { DeleteDC(h); }
};
// Bitmaps and other GDI objects (not selected into a device context when released).
struct GdiObjectTraits {
  using Handle = HGDIOBJ;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { DeleteObject(h); }
};

using UniqueScreenDc = UniqueHandle<ScreenDcTraits>;
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;
using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;

}  // namespace qv::engine
