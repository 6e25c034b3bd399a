/*
 * Answers the screen-info channel from Win32 monitor queries. describe turns one monitor's
 * MONITORINFOEXW into the JSON object the client parses, with physical-pixel rectangles and a
 * scale taken from the effective DPI. describeDisplays enumerates the monitors with the primary
 * first. The constructor registers three value methods on the MethodTable, and handle passes each
 * message to it.
 */
#include "screen_info_plugin.h"

#include <shellscalingapi.h>

#include "qv/utf.h"

namespace qv::screen_info {
namespace {

using nlohmann::json;

double scaleFactorOf(HMONITOR monitor) {
  UINT dpiX = 0, dpiY = 0;
  // The scale is dpiX / 96; for example, 144 dpi gives 1.5. A failed call or a zero DPI falls back
  // to 1.0.
  if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) && dpiX > 0)
    return dpiX / 96.0;
  return 1.0;
}

json describe(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  // Null marks a monitor that could not be described. collect skips it, and primaryDisplay turns
  // it into no-display.
  if (!GetMonitorInfoW(monitor, &info)) return nullptr;
  const RECT& m = info.rcMonitor;
  const RECT& w = info.rcWork;
  // The device name serves as both id and name.
  std::string device = utf::narrow(info.szDevice);
  return {
      {"id", device},
      {"name", device},
      {"position", {{"x", m.left}, {"y", m.top}}},
      {"size", {{"width", m.right - m.left}, {"height", m.bottom - m.top}}},
      {"visiblePosition", {{"x", w.left}, {"y", w.top}}},
      {"visibleSize", {{"width", w.right - w.left}, {"height", w.bottom - w.top}}},
      {"scaleFactor", scaleFactorOf(monitor)},
      {"primary", (info.dwFlags & MONITORINFOF_PRIMARY) != 0},
  };
}

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM user) {
  auto& list = *reinterpret_cast<json*>(user);
  json d = describe(monitor);
  // Returning TRUE keeps the enumeration going past a monitor that could not be described.
  if (d.is_null()) return TRUE;
  // Inserting the primary at the front puts it first whatever order the enumeration yields.
  if (d["primary"].get<bool>()) list.insert(list.begin(), std::move(d));
  else list.push_back(std::move(d));
  return TRUE;
}

}  // namespace

json describeDisplays() {
  json list = json::array();
  EnumDisplayMonitors(nullptr, nullptr, &collect, reinterpret_cast<LPARAM>(&list));
  return list;
}

namespace {

json primaryDisplay(const json&) {
  // The primary monitor's top-left corner is at (0, 0) of the virtual screen, so this point
  // selects it.
  json d = describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  if (d.is_null()) throw plugin::MethodError("no-display", "the primary display is not available");
  return d;
}

json allDisplays(const json&) { return {{"displays", describeDisplays()}}; }

json cursorScreenPoint(const json&) {
  POINT p{};
  // A failed cursor read becomes the coded error no-cursor, which the table sends as an error
  // reply.
  if (!GetCursorPos(&p)) throw plugin::MethodError("no-cursor", "the cursor position is not available");
  return {{"x", p.x}, {"y", p.y}};
}

}  // namespace

ScreenInfoPlugin::ScreenInfoPlugin() {
  methods_.addValue("getPrimaryDisplay", &primaryDisplay)
      .addValue("getAllDisplays", &allDisplays)
      .addValue("getCursorScreenPoint", &cursorScreenPoint);
}

void ScreenInfoPlugin::handle(const std::string& message, const plugin::Reply& reply) {
  methods_.handle(message, reply);
}

}  // namespace qv::screen_info
