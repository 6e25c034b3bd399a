#include "output.h"

#include <windows.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "qv/engine_api.h"
#include "text.h"

namespace qv::engine {

void WriteDebugLine(const char* utf8) {
  std::string line(utf8);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  OutputDebugStringW(Utf8ToWide(line).c_str());
}

void ExitProcessNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // At once: no DLL detach, no static destructors, no waiting for other threads.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace qv::engine

extern "C" {

UINT QvGetDpiForMonitor(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  return USER_DEFAULT_SCREEN_DPI;
}

void QvResyncOutputStreams(void) {
  // C stdio is the C runtime DLL's, shared with the host, so a host that reopened its
  // standard streams has reopened ours too. This library's C++ streams are its own: tie
  // them to stdio again and forget failures from the time when there was no console.
  std::ios::sync_with_stdio(true);
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

}  // extern "C"
