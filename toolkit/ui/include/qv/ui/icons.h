// The icons of the launcher, drawn as vector shapes in a rounded style (round caps and
// joins). Each is designed on a 24 x 24 grid and scaled to the box it is painted in.
#pragma once
#include "qv/ui/canvas.h"

namespace qv::ui {

enum class IconId {
  Close,         // a cross
  OpenInNew,     // a square with an arrow leaving its upper right corner
  CheckCircle,   // a check mark cut out of a filled circle
  Download,      // a downward arrow onto a line
  SystemUpdate,  // a handheld device with a downward arrow
  PlayArrow,     // a right-pointing triangle
};

const char* iconName(IconId id);
// Paints the icon into the square `box` (logical) in colour c.
void paintIcon(Canvas& canvas, IconId id, const Rect& box, Color c);
// The icon's coverage mask for a box (physical placement on a canvas of ratio dpr).
Mask iconMask(IconId id, const Rect& box, double dpr);

}  // namespace qv::ui
