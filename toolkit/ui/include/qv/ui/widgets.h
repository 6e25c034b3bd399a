// Declarative widgets: a screen's build() returns a tree of immutable widgets; the
// framework lays it out in logical pixels (box constraints, as in the usual toolkits),
// paints it and routes pointer input to it. A widget keeps nothing between builds.
//
// Only what the launcher's card needs is here: boxes, rows and columns with flexible
// and fixed gaps, text with spans, images, icons, a flat button, gestures, cursor
// regions, a progress bar and a spinner.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/ui/canvas.h"
#include "qv/ui/icons.h"
#include "qv/ui/text.h"
#include "qv/ui_state.h"

namespace qv::ui {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

enum class Cursor { Arrow = 0, Hand = 1 };  // the values of QvCursor

struct Size {
  double w = 0, h = 0;
};

struct Constraints {
  double minW = 0, maxW = kInfinity, minH = 0, maxH = kInfinity;
  static Constraints tight(double w, double h) { return {w, w, h, h}; }
  Constraints loosen() const { return {0, maxW, 0, maxH}; }
  Size constrain(Size s) const;
};

struct EdgeInsets {
  double left = 0, top = 0, right = 0, bottom = 0;
  static EdgeInsets all(double v) { return {v, v, v, v}; }
  static EdgeInsets symmetric(double h, double v) { return {h, v, h, v}; }
};

// The layout of one widget in one build: kept for painting and hit testing.
struct Node {
  const Widget* widget = nullptr;
  Rect rect;  // logical, in the view's coordinates once layout is done
  std::vector<Node> children;
  std::shared_ptr<const Paragraph> paragraph;  // text widgets only
  WidgetRef tree;  // the root node keeps the widget tree that the nodes point into
};

struct PaintContext {
  int64_t nowMs = 0;       // the loop's clock, for animations
  bool animating = false;  // set by widgets that want another frame
};

// What a widget offers at a point: a tap, a drag start, a cursor. Empty when nothing.
struct Handlers {
  std::function<void()> onTap;
  std::function<void()> onDragStart;
  std::optional<Cursor> cursor;
};

class Widget {
 public:
  virtual ~Widget() = default;
  // Lays the widget out within c and returns its size. Child nodes get rects relative
  // to this widget's origin; the framework makes them absolute afterwards.
  virtual Size layout(Node& node, const Constraints& c) const = 0;
  // Paints the widget and then its children.
  virtual void paint(const Node& node, Canvas& canvas, PaintContext& ctx) const;
  // Flex factor inside a row or column (0: laid out at its own size).
  virtual int flex() const { return 0; }
  // A flexible child that may stay smaller than its share (see flexible()).
  virtual bool looseFlex() const { return false; }
  // What the widget offers at p (inside node.rect).
  virtual Handlers handlersAt(const Node&, Point) const { return {}; }
  // A name for finding the widget's node in tests; empty for most widgets.
  virtual const std::string& key() const;
};

// Lays out a tree in a viewport of the given logical size (the root gets tight
// constraints) and returns the root node with absolute rects.
Node layoutTree(const WidgetRef& root, Size viewport);
void paintTree(const Node& root, Canvas& canvas, PaintContext& ctx);
// The nodes under p, innermost first.
std::vector<const Node*> hitTest(const Node& root, Point p);
// The first node whose widget has this key (depth first), or nullptr.
const Node* findKey(const Node& root, const std::string& key);
// The texts of all text widgets below a node, in paint order (lines joined by "\n").
std::vector<std::string> textsBelow(const Node& node);
// The icons of all icon widgets below a node, in paint order.
std::vector<IconId> iconsBelow(const Node& node);

// Renders a tree offscreen: lays it out in a logical viewport and paints it at the
// device pixel ratio onto a transparent picture (rounded up to whole pixels).
Canvas renderToCanvas(const WidgetRef& root, Size viewport, double dpr, int64_t nowMs = 0);

// ---- Widgets -------------------------------------------------------------------

enum class Align { None, Center, CenterLeft };

// A box's look; set with the chainable setters, e.g. BoxStyle().fill(c).rounded(8).
struct BoxStyle {
  std::optional<double> width, height;  // fixed sizes (kInfinity: as large as allowed)
  EdgeInsets padding;
  Color color{0};  // background; alpha 0: none
  double radius = 0;
  double borderWidth = 0;  // lies inside the edge
  Color borderColor{0};
  Align align = Align::None;  // with an alignment the box fills the space it is given

  BoxStyle& size(std::optional<double> w, std::optional<double> h) { width = w; height = h; return *this; }
  BoxStyle& pad(EdgeInsets p) { padding = p; return *this; }
  BoxStyle& fill(Color c) { color = c; return *this; }
  BoxStyle& rounded(double r) { radius = r; return *this; }
  BoxStyle& border(double w, Color c) { borderWidth = w; borderColor = c; return *this; }
  BoxStyle& aligned(Align a) { align = a; return *this; }
};
WidgetRef box(BoxStyle style, WidgetRef child = nullptr);
inline WidgetRef center(WidgetRef child) { return box(BoxStyle().aligned(Align::Center), std::move(child)); }
inline WidgetRef padding(EdgeInsets p, WidgetRef child) { return box(BoxStyle().pad(p), std::move(child)); }
WidgetRef sizedBox(double width, double height, WidgetRef child = nullptr);

enum class MainAlign { Start, Center, End, SpaceBetween };
enum class CrossAlign { Start, Center, Stretch };
enum class MainSize { Max, Min };
struct FlexStyle {
  MainAlign main = MainAlign::Start;
  CrossAlign cross = CrossAlign::Center;
  MainSize size = MainSize::Max;
  FlexStyle() = default;
  FlexStyle(MainAlign m, CrossAlign c, MainSize s = MainSize::Max) : main(m), cross(c), size(s) {}
};
WidgetRef row(std::vector<WidgetRef> children, FlexStyle style = {});
WidgetRef column(std::vector<WidgetRef> children, FlexStyle style = {});
// A child of a row or column that takes a share (by flex) of the free space.
WidgetRef expanded(WidgetRef child, int flex = 1);
// A child of a row or column that takes its own size, but at most its share of the free
// space (a text there is cut to fit). Loose children are laid out before the expanded
// ones, which share what the loose ones leave.
WidgetRef flexible(WidgetRef child, int flex = 1);
// A flexible gap.
inline WidgetRef spacer(int flex = 1) { return expanded(nullptr, flex); }

struct Span {
  std::string text;
  TextStyle style;
  std::function<void()> onTap;  // a tappable span (link)
  std::optional<Cursor> cursor;
};
struct TextOptions {
  TextAlign align = TextAlign::Left;
  int maxLines = 0;  // 0: no limit; otherwise the last line ends in "…" when cut
};
WidgetRef richText(std::vector<Span> spans, TextOptions options = {});
WidgetRef text(std::string s, TextStyle style, TextOptions options = {});

WidgetRef image(std::string assetName, double width, double height);
WidgetRef icon(IconId id, double size, Color color);

struct ButtonStyle {
  Color enabledColor, disabledColor;
  double radius = 0;
  EdgeInsets padding = EdgeInsets::symmetric(16, 0);
  ButtonStyle(Color enabled, Color disabled, double r) : enabledColor(enabled), disabledColor(disabled), radius(r) {}
};
// A flat button (no elevation); disabled when onPressed is empty. Its child is centred.
WidgetRef button(ButtonStyle style, std::function<void()> onPressed, WidgetRef child);

// Taps and drag starts anywhere on the child's box, empty parts included. A press that
// moves further than the slop becomes a drag start and is no tap.
WidgetRef gestures(std::function<void()> onTap, std::function<void()> onDragStart, WidgetRef child);
WidgetRef mouseCursor(Cursor cursor, WidgetRef child);

struct ProgressStyle {
  double value = 0;  // 0..1
  double height = 4;
  double radius = 0;
  Color color, track;
};
// Determinate; as wide as allowed.
WidgetRef progressBar(ProgressStyle style);

struct SpinnerStyle {
  double size = 18;
  double strokeWidth = 2;
  Color color;
};
// Indeterminate circular; asks for frames while it is painted.
WidgetRef spinner(SpinnerStyle style);

// Names a subtree for tests.
WidgetRef keyed(std::string key, WidgetRef child);

}  // namespace qv::ui
