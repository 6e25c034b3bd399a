// The kinds of Win32 handle that the engine owns (see qv/unique_handle.h).
#pragma once
#include "qv/unique_handle.h"

namespace qv::engine {

using qv::UniqueHandle;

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

// Files from CreateFileW: "none" is INVALID_HANDLE_VALUE.
struct FileTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { CloseHandle(h); }
};

using UniqueScreenDc = UniqueHandle<ScreenDcTraits>;
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;
using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
using UniqueFile = UniqueHandle<FileTraits>;

}  // namespace qv::engine
