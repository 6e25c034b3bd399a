/*
 * Client side of the "qv/screen_info" channel. Each call awaits invokeMethod and parses the JSON
 * result into Display or Point values. A required number that is missing or not numeric throws a
 * "bad-reply" channel error. displayAt then finds which display in a parsed list holds a point.
 */
#include "qv/screen_info_client.h"

#include "qv/channel.h"

namespace qv::screen {
namespace {

constexpr const char* kChannel = "qv/screen_info";
using nlohmann::json;

double number(const json& j, const char* key) {
  auto it = j.find(key);
  // Only JSON numbers pass, so {"x":"3"} is refused rather than converted.
  if (it == j.end() || !it->is_number()) throw channelError("bad-reply", std::string("missing ") + key);
  return it->get<double>();
}

Point point(const json& j) { return {number(j, "x"), number(j, "y")}; }
Size size(const json& j) { return {number(j, "width"), number(j, "height")}; }

Display display(const json& j) {
  if (!j.is_object()) throw channelError("bad-reply", "a display is not an object");
  Display d;
  d.id = j.value("id", std::string());
  d.name = j.value("name", std::string());
  // Position and the two sizes are required objects. id, name, scaleFactor and primary fall back
  // to defaults when absent.
  d.position = point(j.at("position"));
  d.size = size(j.at("size"));
  d.visiblePosition = point(j.at("visiblePosition"));
  d.visibleSize = size(j.at("visibleSize"));
  d.scaleFactor = j.value("scaleFactor", 1.0);
  d.primary = j.value("primary", false);
  return d;
}

}  // namespace

Task<Display> getPrimaryDisplay() {
  json result = co_await invokeMethod(kChannel, "getPrimaryDisplay");
  co_return display(result);
}

Task<std::vector<Display>> getAllDisplays() {
  json result = co_await invokeMethod(kChannel, "getAllDisplays");
  std::vector<Display> displays;
  auto list = result.find("displays");
  // The result must hold an array under "displays", and each element must itself be an object.
  if (list == result.end() || !list->is_array()) throw channelError("bad-reply", "no display list");
  for (const auto& j : *list) displays.push_back(display(j));
  co_return displays;
}

Task<Point> getCursorScreenPoint() {
  json result = co_await invokeMethod(kChannel, "getCursorScreenPoint");
  co_return point(result);
}

const Display* displayAt(const std::vector<Display>& displays, Point p) {
  for (const auto& d : displays) {
    // The bounds are half-open. A display at x 0 with width 1920 holds x 1919 but not 1920, so a
    // point on an edge between two displays belongs only to the one starting there.
    if (p.x >= d.position.x && p.x < d.position.x + d.size.width && p.y >= d.position.y &&
        p.y < d.position.y + d.size.height)
      return &d;
  }
  return nullptr;
}

}  // namespace qv::screen
