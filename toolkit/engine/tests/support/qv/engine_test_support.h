// Helpers for tests that run the engine on a real Win32 message loop: pumping until a
// condition holds (with a real time limit), capturing the C runtime's stdout or stderr,
// and the test snapshot's probe. Temporary folders come from the fixture library.
#pragma once
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "qv/test/temp_folder.h"

#include "test_snapshot.h"

namespace qv::test {

// Dispatches the thread's messages until pred() holds or timeoutMs have passed.
template <class Pred>
bool PumpUntil(Pred pred, int timeoutMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      if (pred()) return true;
    }
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// Redirects a C runtime stream (stdout or stderr, shared with the engine DLL) into a
// file for as long as it lives.
class StreamCapture {
 public:
  explicit StreamCapture(FILE* stream) : stream_(stream), fd_(_fileno(stream)) {
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"cap", 0, file);
    path_ = file;
    std::fflush(stream_);
    saved_ = _dup(fd_);
    int target = _wopen(path_.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    _dup2(target, fd_);
    _close(target);
  }
  ~StreamCapture() {
    Restore();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Everything written so far.
  std::string Text() {
    std::fflush(stream_);
    std::ifstream in(std::filesystem::path(path_), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stream_);
    _dup2(saved_, fd_);
    _close(saved_);
    saved_ = -1;
  }
  FILE* stream_;
  int fd_;
  int saved_ = -1;
  std::wstring path_;
};

// The folder of the running test program (where the build puts the test snapshot).
inline std::filesystem::path ExeFolder() {
  wchar_t buffer[MAX_PATH];
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(buffer).parent_path();
}

inline constexpr wchar_t kTestSnapshotName[] = L"qv_test_snapshot.dll";

// The test snapshot loaded from `path` (loaded now if it is not yet): its probe and
// controls. The engine's LoadLibrary of the same path finds this same module.
struct Snapshot {
  HMODULE module = nullptr;
  explicit Snapshot(const std::filesystem::path& path = ExeFolder() / kTestSnapshotName)
      : module(LoadLibraryW(path.c_str())) {}
  SnapshotProbe* probe() const {
    return reinterpret_cast<SnapProbeFn>(reinterpret_cast<void*>(GetProcAddress(module, "snap_probe")))();
  }
  void reset() const {
    reinterpret_cast<SnapResetFn>(reinterpret_cast<void*>(GetProcAddress(module, "snap_reset")))();
  }
  void invoke(const char* channel, const char* method, const char* args = "null") const {
    reinterpret_cast<SnapInvokeFn>(reinterpret_cast<void*>(GetProcAddress(module, "snap_invoke")))(channel, method,
                                                                                                 args);
  }
};

}  // namespace qv::test
