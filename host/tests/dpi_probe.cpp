// Opens a Win32Window at (10, 10) with 1280 x 720 logical pixels and prints the monitor's
// DPI and the window's rectangle: "dpi x y width height". Runs per-monitor DPI aware
// through the program manifest, like quorvi.exe.
#include <cstdio>

#include "qv/engine_api.h"
#include "win32_window.h"

int main() {
  quorvi::Win32Window window;
  if (!window.Open(L"dpi", {10, 10}, {1280, 720})) return 1;
  RECT r;
  GetWindowRect(window.GetHandle(), &r);
  UINT dpi = QvGetDpiForMonitor(MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST));
  std::printf("%u %ld %ld %ld %ld\n", dpi, r.left, r.top, r.right - r.left, r.bottom - r.top);
  return 0;
}
