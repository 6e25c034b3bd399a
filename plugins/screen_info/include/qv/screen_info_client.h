// App-side client of the screen-information plugin (channel "qv/screen_info").
// Coordinates are logical pixels of the virtual screen (physical / scale factor).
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
  Size size;                 // whole display
  Point visiblePosition;     // work area (without the task bar)
  Size visibleSize;
  double scaleFactor = 1.0;
};

Task<Display> getPrimaryDisplay();
Task<std::vector<Display>> getAllDisplays();
Task<Point> getCursorScreenPoint();

}  // namespace qv::screen
