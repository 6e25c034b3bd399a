// The native side of channel "qv/screen_info": the displays and the mouse cursor.
//
// All positions and sizes are PHYSICAL pixels of the virtual screen, as Windows gives
// them to a per-monitor DPI aware process (quorvi is one), so a point and a display can
// be compared directly even when the displays have different scale factors. Each display
// also reports its scale factor (its DPI / 96).
//
// Methods (request args -> result):
//   getPrimaryDisplay    -> Display
//   getAllDisplays       -> {"displays": [Display, ...]}   (the primary one first)
//   getCursorScreenPoint -> {"x": number, "y": number}
// where Display is
//   {"id": "\\.\DISPLAY1", "name": "\\.\DISPLAY1", "position": {"x","y"},
//    "size": {"width","height"}, "visiblePosition": {"x","y"},
//    "visibleSize": {"width","height"}, "scaleFactor": 1.5, "primary": true}
// visiblePosition/visibleSize are the work area (without the task bar).
// Anything else is answered with the error code "not-implemented".
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qv/method_table.h"
#include "qv/plugin_context.h"

namespace qv::screen_info {

inline constexpr const char* kChannel = "qv/screen_info";

// The displays as Windows reports them now, the primary one first. Empty when none is
// reported.
nlohmann::json describeDisplays();

class ScreenInfoPlugin {
 public:
  ScreenInfoPlugin();
  // Answers one request on the UI thread.
  void handle(const std::string& message, const plugin::Reply& reply);

 private:
  plugin::MethodTable methods_;
};

}  // namespace qv::screen_info
