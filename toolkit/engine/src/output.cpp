#include "output.h"

#include <windows.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <string>

#include "qv/engine_api.h"
#include "qv/utf.h"

namespace qv::engine {

void WriteDebugLine(const char* utf8) {
  std::string line(utf8);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  OutputDebugStringW(utf::widen(line).c_str());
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
  // The engine writes only through C stdio, which is the C runtime DLL's and shared with
  // the host, so a host that reopened its standard streams has reopened ours too; forget
  // failures from the time when there was no console. The engine keeps no C++ streams of
  // its own: they would bring the locale library (half a megabyte) into this DLL.
  std::clearerr(stdout);
  std::clearerr(stderr);
}

}  // extern "C"
