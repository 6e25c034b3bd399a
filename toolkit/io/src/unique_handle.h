// The kinds of Win32 handle that the io services own (see qv/unique_handle.h).
#pragma once
#include "qv/unique_handle.h"

namespace qv::io {

using qv::UniqueHandle;

// Processes, threads, events: "none" is NULL.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { CloseHandle(h); }
};
// Files and pipes from CreateFileW / CreateNamedPipeW: "none" is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { CloseHandle(h); }
};
// Directory searches from FindFirstFileExW.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { FindClose(h); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;

}  // namespace qv::io
