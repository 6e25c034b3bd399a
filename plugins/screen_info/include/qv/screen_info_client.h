// App-side client of the screen-information plugin (channel "qv/screen_info").
//
// Coordinates are PHYSICAL pixels of the virtual screen (what Windows gives a per-monitor
// DPI aware process). Physical pixels are the one system in which the cursor and every
// display can be compared when the displays have different scale factors; divide by a
// display's scaleFactor for its logical pixels. Failures are thrown as ChannelError
// (qv/channel.h).
#pragma once
#include <string>
#include <vector>

#include "qv/task.h"

namespace qv::screen {

struct Point { double x = 0, y = 0; };
struct Size { double width = 0, height = 0; };

struct Display {
  std::string id;
  std::string name;
  Point position;            // top-left corner of the whole display
  Size size;                 // whole display
  Point visiblePosition;     // work area (without the task bar)
  Size visibleSize;
  double scaleFactor = 1.0;  // the display's DPI / 96
  bool primary = false;
};

Task<Display> getPrimaryDisplay();
// The primary display first.
Task<std::vector<Display>> getAllDisplays();
Task<Point> getCursorScreenPoint();

// The display whose whole area holds the point, or nullptr.
const Display* displayAt(const std::vector<Display>& displays, Point point);

}  // namespace qv::screen
