/*
 * Lays out a tree of immutable widgets into a tree of Nodes, paints that tree onto a Canvas and
 * answers queries about it. Each widget's layout receives Constraints and returns its size. It
 * lays out its children through layoutChild, which records the child's size, and then writes each
 * child's offset relative to its own top-left. layoutTree runs this from the viewport and then
 * turns every offset into an absolute position with makeAbsolute. Painting, hit testing and the
 * key, text and icon searches read those absolute rects, so they need a finished layout. The
 * factory functions at the end are how callers build widgets, each held by shared ownership in a
 * WidgetRef.
 */
#include "qv/ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qv/ui/assets.h"

namespace qv::ui {

// Each axis is clamped into [min, max]. std::max keeps the upper bound at least the lower one,
// which std::clamp requires, so when max < min the result is min: minW 50, maxW 30 and w 10 give
// 50.
Size Constraints::constrain(Size s) const {
  return {std::clamp(s.w, minW, std::max(minW, maxW)), std::clamp(s.h, minH, std::max(minH, maxH))};
}

// Children are painted in order, so later children draw over earlier ones. Widgets that draw a
// background call this after their own fill.
void Widget::paint(const Node& node, Canvas& canvas, PaintContext& ctx) const {
  for (const Node& child : node.children) child.widget->paint(child, canvas, ctx);
}

// A function-local static, so the returned reference outlives the call.
const std::string& Widget::key() const {
  static const std::string none;
  return none;
}

namespace {

// Only the width and height are set here. The child's layout fills its own children, and the
// caller writes rect.x and rect.y once it knows where the child goes. The size is also handed back
// through the out parameter.
Node layoutChild(const WidgetRef& w, const Constraints& c, Size& size) {
  Node n;
  n.widget = w.get();
  size = w->layout(n, c);
  n.rect.w = size.w;
  n.rect.h = size.h;
  return n;
}

// Offsets are relative to the parent's top-left, and each recursion passes the parent's already
// absolute position. A parent at (10, 5) with a child at (3, 4) puts the child at (13, 9).
void makeAbsolute(Node& n, double ox, double oy) {
  n.rect.x += ox;
  n.rect.y += oy;
  for (Node& c : n.children) makeAbsolute(c, n.rect.x, n.rect.y);
}

// Used to tell bounded constraints from unbounded ones such as kInfinity.
bool finite(double v) { return std::isfinite(v); }

// ---- Box ---------------------------------------------------------------------------

class BoxWidget final : public Widget {
 public:
  BoxWidget(BoxStyle s, WidgetRef child) : s_(s), child_(std::move(child)) {}

  // A fixed width or height tightens the constraints, clamped into the incoming range, and the
  // padding is taken off before the child is laid out. A fixed width of 500 under a maximum of 300
  // becomes 300. With padding 10 per side, the child's range is 280.
  Size layout(Node& node, const Constraints& in) const override {
    Constraints c = in;
    if (s_.width) c.minW = c.maxW = std::clamp(*s_.width, in.minW, in.maxW);
    if (s_.height) c.minH = c.maxH = std::clamp(*s_.height, in.minH, in.maxH);
    const double padW = s_.padding.left + s_.padding.right;
    const double padH = s_.padding.top + s_.padding.bottom;
    Size childSize;
    if (child_) {
      Constraints cc{std::max(0.0, c.minW - padW), std::max(0.0, c.maxW - padW),
                     std::max(0.0, c.minH - padH), std::max(0.0, c.maxH - padH)};
      // With any alignment the child's constraints are loosened, so the child may be smaller than
      // the inner area and be placed inside it.
      if (s_.align != Align::None) cc = cc.loosen();
      node.children.push_back(layoutChild(child_, cc, childSize));
    }
    Size size{childSize.w + padW, childSize.h + padH};
    // An aligned box fills each bounded axis. On an unbounded axis it falls back to the child's
    // size plus padding.
    if (s_.align != Align::None) {
      if (finite(c.maxW)) size.w = c.maxW;
      if (finite(c.maxH)) size.h = c.maxH;
    }
    size = c.constrain(size);
    if (child_) {
      Node& ch = node.children.back();
      const double innerW = size.w - padW, innerH = size.h - padH;
      ch.rect.x = s_.padding.left;
      ch.rect.y = s_.padding.top;
      // Only Center shifts the child across. Every alignment other than None centres it
      // vertically: an inner height of 40 and a child of 10 put it at the top padding plus 15.
      if (s_.align == Align::Center) ch.rect.x += (innerW - childSize.w) / 2;
      if (s_.align != Align::None) ch.rect.y += (innerH - childSize.h) / 2;
    }
    return size;
  }

  void paint(const Node& node, Canvas& canvas, PaintContext& ctx) const override {
    // The fill is skipped when its alpha is zero. The border is drawn inside the edge, after the
    // fill, so it shows on top.
    if (s_.color.a()) canvas.fillRRect(node.rect, s_.radius, s_.color);
    if (s_.borderWidth > 0 && s_.borderColor.a())
      canvas.strokeRRectInside(node.rect, s_.radius, s_.borderWidth, s_.borderColor);
    Widget::paint(node, canvas, ctx);
  }

 private:
  BoxStyle s_;
  WidgetRef child_;
};

// ---- Row and column ------------------------------------------------------------

class ExpandedWidget final : public Widget {
 public:
  // A flex below 1 becomes 1, so every ExpandedWidget takes the flex paths in FlexWidget's layout.
  ExpandedWidget(WidgetRef child, int flex, bool loose)
      : child_(std::move(child)), flex_(std::max(flex, 1)), loose_(loose) {}
  int flex() const override { return flex_; }
  bool looseFlex() const override { return loose_; }
  // The constraints pass through unchanged, because FlexWidget already chose the share.
  Size layout(Node& node, const Constraints& c) const override {
    if (!child_) return c.constrain({0, 0});
    Size s;
    node.children.push_back(layoutChild(child_, c, s));
    return c.constrain(s);
  }

 private:
  WidgetRef child_;
  int flex_;
  bool loose_;
};

class FlexWidget final : public Widget {
 public:
  FlexWidget(bool horizontal, std::vector<WidgetRef> children, FlexStyle s)
      : horizontal_(horizontal), children_(std::move(children)), s_(s) {}

  // The children are laid out in three passes. The first covers the fixed children, with an
  // unbounded main axis. The second gives the loose flex children up to their share, and the third
  // gives the tight flex children exactly what remains. Positions are assigned after the final
  // size is known. When the main axis is unbounded, flex children are treated as fixed ones.
  Size layout(Node& node, const Constraints& c) const override {
    const double maxMain = horizontal_ ? c.maxW : c.maxH;
    const double maxCross = horizontal_ ? c.maxH : c.maxW;
    const double minCross = horizontal_ ? c.minH : c.minW;
    auto make = [this](double mainMin, double mainMax, double crossMin, double crossMax) {
      return horizontal_ ? Constraints{mainMin, mainMax, crossMin, crossMax}
                         : Constraints{crossMin, crossMax, mainMin, mainMax};
    };
    // Stretch needs a bounded cross axis. crossMin then forces every child to the full cross
    // extent.
    const bool stretch = s_.cross == CrossAlign::Stretch && finite(maxCross);
    const double crossMin = stretch ? maxCross : 0;

    std::vector<Size> sizes(children_.size());
    node.children.resize(children_.size());
    double used = 0;
    int totalFlex = 0;
    // Flex children are only counted here. Null children are skipped and leave empty slots in
    // node.children, which keeps index i aligned with children_ until the cleanup at the end.
    for (size_t i = 0; i < children_.size(); ++i) {
      if (!children_[i]) continue;
      if (children_[i]->flex() > 0 && finite(maxMain)) {
        totalFlex += children_[i]->flex();
        continue;
      }
      node.children[i] = layoutChild(children_[i], make(0, kInfinity, crossMin, maxCross), sizes[i]);
      used += horizontal_ ? sizes[i].w : sizes[i].h;
    }
    // Loose children first, each up to its share; what they leave goes to the tight ones.
    double free = finite(maxMain) ? std::max(0.0, maxMain - used) : 0;
    // Loose shares are computed from the free space before any loose child is placed, while free
    // shrinks by what each loose child really used. With free 100, a loose flex of 1 and a tight
    // flex of 1, the loose child may take 50. If it takes only 30, the tight child then gets all
    // 70.
    const double looseFree = free;
    for (size_t i = 0; i < children_.size(); ++i) {
      if (!children_[i] || children_[i]->flex() == 0 || !children_[i]->looseFlex() || !finite(maxMain)) continue;
      const double share = looseFree * children_[i]->flex() / totalFlex;
      node.children[i] = layoutChild(children_[i], make(0, share, crossMin, maxCross), sizes[i]);
      const double size = horizontal_ ? sizes[i].w : sizes[i].h;
      used += size;
      free -= size;
      // Taking the loose flex out of the total makes the tight children split the rest among
      // themselves alone.
      totalFlex -= children_[i]->flex();
    }
    for (size_t i = 0; i < children_.size(); ++i) {
      if (!children_[i] || children_[i]->flex() == 0 || children_[i]->looseFlex() || !finite(maxMain)) continue;
      // Here totalFlex is the sum of the tight flexes, at least 1 whenever this body runs. The
      // minimum and maximum are both the share, so the child is forced to exactly that size.
      const double share = std::max(0.0, free) * children_[i]->flex() / totalFlex;
      node.children[i] = layoutChild(children_[i], make(share, share, crossMin, maxCross), sizes[i]);
      // The share is added rather than the measured size, because the child was given that exact
      // extent.
      used += share;
    }
    double cross = minCross;
    for (const Size& s : sizes) cross = std::max(cross, horizontal_ ? s.h : s.w);
    if (stretch) cross = maxCross;
    // MainSize::Max fills a bounded main axis; otherwise the row or column is as long as its
    // children.
    double main = (s_.size == MainSize::Max && finite(maxMain)) ? maxMain : used;
    Size size = c.constrain(horizontal_ ? Size{main, cross} : Size{cross, main});
    main = horizontal_ ? size.w : size.h;
    cross = horizontal_ ? size.h : size.w;

    // The leftover space is placed by MainAlign. With SpaceBetween, a leftover of 30 over 4
    // non-null children puts 10 between each pair.
    const double leftover = std::max(0.0, main - used);
    size_t count = 0;
    for (const auto& ch : children_) count += ch ? 1 : 0;
    double pos = s_.main == MainAlign::Center ? leftover / 2 : s_.main == MainAlign::End ? leftover : 0;
    const double between = s_.main == MainAlign::SpaceBetween && count > 1 ? leftover / (count - 1) : 0;
    for (size_t i = 0; i < children_.size(); ++i) {
      if (!children_[i]) continue;
      const double childMain = horizontal_ ? sizes[i].w : sizes[i].h;
      const double childCross = horizontal_ ? sizes[i].h : sizes[i].w;
      // Only Center offsets a child across; any other cross alignment puts it at 0.
      const double crossPos = s_.cross == CrossAlign::Center ? (cross - childCross) / 2 : 0;
      node.children[i].rect.x = horizontal_ ? pos : crossPos;
      node.children[i].rect.y = horizontal_ ? crossPos : pos;
      pos += childMain + between;
    }
    // The empty slots of null children are removed only after positioning, so that the indexes
    // match during all three passes.
    std::erase_if(node.children, [](const Node& n) { return n.widget == nullptr; });
    return size;
  }

 private:
  bool horizontal_;
  std::vector<WidgetRef> children_;
  FlexStyle s_;
};

// ---- Text ------------------------------------------------------------------------

class TextWidget final : public Widget {
 public:
  // plain_ keeps the spans' order, so a span index from the paragraph also indexes spans_ for the
  // tap handler and cursor.
  TextWidget(std::vector<Span> spans, TextOptions o) : spans_(std::move(spans)), o_(o) {
    for (const Span& s : spans_) plain_.push_back({s.text, s.style});
  }

  Size layout(Node& node, const Constraints& c) const override {
    // The paragraph is rebuilt on each layout at the maximum width and kept on the node, so
    // painting and hit testing reuse it.
    auto p = std::make_shared<Paragraph>(layoutText(plain_, c.maxW, o_.maxLines, o_.align));
    node.paragraph = p;
    // The width is rounded up to hundredths: 37.123 becomes 37.13.
    return c.constrain({std::ceil(p->width * 100) / 100, p->height});
  }

  void paint(const Node& node, Canvas& canvas, PaintContext&) const override {
    if (node.paragraph) node.paragraph->paint(canvas, node.rect);
  }

  Handlers handlersAt(const Node& node, Point p) const override {
    if (!node.paragraph) return {};
    // The point is made relative to the paragraph's top-left. Any index outside spans_, including
    // a negative one, yields no handlers.
    const int span = node.paragraph->spanAt({p.x - node.rect.x, p.y - node.rect.y}, node.rect.w);
    if (span < 0 || span >= static_cast<int>(spans_.size())) return {};
    // Only a tap handler and a cursor, never a drag.
    return {spans_[span].onTap, nullptr, spans_[span].cursor};
  }

 private:
  std::vector<Span> spans_;
  std::vector<TextSpan> plain_;
  TextOptions o_;
};

// ---- Image and icon ----------------------------------------------------------------

class ImageWidget final : public Widget {
 public:
  ImageWidget(std::string name, double w, double h) : name_(std::move(name)), w_(w), h_(h) {}
  // The requested size, clamped into the constraints.
  Size layout(Node&, const Constraints& c) const override { return c.constrain({w_, h_}); }
  void paint(const Node& node, Canvas& canvas, PaintContext&) const override {
    // Nothing is drawn when the asset fails to load.
    if (auto img = loadAssetImage(name_)) canvas.drawImage(img->premulRgba, img->width, img->height, node.rect);
  }

 private:
  std::string name_;
  double w_, h_;
};

class IconWidget final : public Widget {
 public:
  IconWidget(IconId id, double size, Color color) : id_(id), size_(size), color_(color) {}
  IconId id() const { return id_; }
  Size layout(Node&, const Constraints& c) const override { return c.constrain({size_, size_}); }
  void paint(const Node& node, Canvas& canvas, PaintContext&) const override {
    const Rect& r = node.rect;
    // The icon is drawn in the largest square centred in the rect: a 30×20 rect gives a 20-unit
    // square starting 5 units in from the left.
    const double s = std::min(r.w, r.h);
    paintIcon(canvas, id_, {r.x + (r.w - s) / 2, r.y + (r.h - s) / 2, s, s}, color_);
  }

 private:
  IconId id_;
  double size_;
  Color color_;
};

// ---- Button, gestures, cursor ------------------------------------------------------

class ButtonWidget final : public Widget {
 public:
  ButtonWidget(ButtonStyle s, std::function<void()> onPressed, WidgetRef child)
      : s_(s), onPressed_(std::move(onPressed)), child_(std::move(child)) {}

  // The child gets loose constraints reduced by the padding and is then centred in the button's
  // final size.
  Size layout(Node& node, const Constraints& c) const override {
    const double padW = s_.padding.left + s_.padding.right;
    const double padH = s_.padding.top + s_.padding.bottom;
    Size cs;
    if (child_)
      node.children.push_back(layoutChild(
          child_, Constraints{0, std::max(0.0, c.maxW - padW), 0, std::max(0.0, c.maxH - padH)}, cs));
    const Size size = c.constrain({cs.w + padW, cs.h + padH});
    if (child_) {
      node.children.back().rect.x = (size.w - cs.w) / 2;
      node.children.back().rect.y = (size.h - cs.h) / 2;
    }
    return size;
  }

  void paint(const Node& node, Canvas& canvas, PaintContext& ctx) const override {
    // A button with no handler paints in its disabled colour.
    canvas.fillRRect(node.rect, s_.radius, onPressed_ ? s_.enabledColor : s_.disabledColor);
    Widget::paint(node, canvas, ctx);
  }

  Handlers handlersAt(const Node&, Point) const override {
    // A disabled button offers no tap and no hand cursor, so a press falls through to handlers
    // further up the hit list.
    if (!onPressed_) return {};
    return {onPressed_, nullptr, Cursor::Hand};
  }

 private:
  ButtonStyle s_;
  std::function<void()> onPressed_;
  WidgetRef child_;
};

// Widgets that only wrap a child and add something to hit testing.
class ProxyWidget : public Widget {
 public:
  explicit ProxyWidget(WidgetRef child) : child_(std::move(child)) {}
  // The child gets the same constraints, and its size is returned without clamping again.
  Size layout(Node& node, const Constraints& c) const override {
    if (!child_) return c.constrain({0, 0});
    Size s;
    node.children.push_back(layoutChild(child_, c, s));
    return s;
  }

 private:
  WidgetRef child_;
};

class GestureWidget final : public ProxyWidget {
 public:
  GestureWidget(std::function<void()> tap, std::function<void()> drag, WidgetRef child)
      : ProxyWidget(std::move(child)), tap_(std::move(tap)), drag_(std::move(drag)) {}
  // A cursor is left unset, so a cursor from an enclosing widget still applies.
  Handlers handlersAt(const Node&, Point) const override { return {tap_, drag_, std::nullopt}; }

 private:
  std::function<void()> tap_, drag_;
};

class CursorWidget final : public ProxyWidget {
 public:
  CursorWidget(Cursor c, WidgetRef child) : ProxyWidget(std::move(child)), cursor_(c) {}
  Handlers handlersAt(const Node&, Point) const override { return {nullptr, nullptr, cursor_}; }

 private:
  Cursor cursor_;
};

class KeyedWidget final : public ProxyWidget {
 public:
  KeyedWidget(std::string key, WidgetRef child) : ProxyWidget(std::move(child)), key_(std::move(key)) {}
  // This override is what findKey matches against.
  const std::string& key() const override { return key_; }

 private:
  std::string key_;
};

// ---- Progress ------------------------------------------------------------------------

class ProgressWidget final : public Widget {
 public:
  explicit ProgressWidget(ProgressStyle s) : s_(s) {}
  Size layout(Node&, const Constraints& c) const override {
    // The bar takes the full width when it is bounded, and 0 when it is unbounded.
    return c.constrain({finite(c.maxW) ? c.maxW : 0, s_.height});
  }
  void paint(const Node& node, Canvas& canvas, PaintContext&) const override {
    const Rect& r = node.rect;
    canvas.fillRRect(r, s_.radius, s_.track);
    // A non-finite value counts as 0, and the result is kept in [0, 1]: 0.4 on a 200-wide bar
    // fills 80 units.
    const double v = std::clamp(std::isfinite(s_.value) ? s_.value : 0.0, 0.0, 1.0);
    if (v > 0) canvas.fillRRectClipped({r.x, r.y, r.w * v, r.h}, s_.radius, r, s_.radius, s_.color);
  }

 private:
  ProgressStyle s_;
};

class SpinnerWidget final : public Widget {
 public:
  explicit SpinnerWidget(SpinnerStyle s) : s_(s) {}
  Size layout(Node&, const Constraints& c) const override { return c.constrain({s_.size, s_.size}); }

  // An arc whose head and tail chase each other round the circle while the whole
  // turns: each 1333 ms the head runs ahead, then the tail catches up.
  void paint(const Node& node, Canvas& canvas, PaintContext& ctx) const override {
    constexpr double kTau = 2 * std::numbers::pi;
    constexpr int64_t kCycle = 1333;
    // A cubic ease-in-out from 0 to 1.
    auto ease = [](double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; };
    // A negative time is treated as 0.
    const int64_t t = ctx.nowMs < 0 ? 0 : ctx.nowMs;
    const double phase = static_cast<double>(t % kCycle) / kCycle;
    // The head moves during the first half of the cycle and the tail during the second. At phase
    // 0.25, the head is at ease(0.5) = 0.5 and the tail at 0, so the sweep is 0.375 of a turn.
    const double head = ease(std::min(1.0, phase * 2));
    const double tail = ease(std::max(0.0, phase * 2 - 1));
    const double turn = static_cast<double>(t % 2222) / 2222 * kTau;
    // Each new cycle starts 0.75 of a turn further round, so the pattern repeats every 4 cycles.
    const double cycleOffset = static_cast<double>((t / kCycle) % 4) * 0.75 * kTau;
    const double start = -kTau / 4 + turn + cycleOffset + tail * 0.75 * kTau;
    // The sweep never drops below 3% of a turn, so the arc never vanishes when the head and tail
    // meet.
    const double sweep = std::max(0.03 * kTau, (head - tail) * 0.75 * kTau);
    const Rect& r = node.rect;
    // Half the stroke is taken off the radius so the stroke stays inside the rect.
    const double radius = (std::min(r.w, r.h) - s_.strokeWidth) / 2;
    canvas.strokeArc({r.x + r.w / 2, r.y + r.h / 2}, radius, start, sweep, s_.strokeWidth, s_.color);
    // Marks the frame as time-dependent, so the caller can tell that another frame is needed.
    ctx.animating = true;
  }

 private:
  SpinnerStyle s_;
};

// Builds one string per paragraph, its lines joined with newlines, in depth-first pre-order.
void collectTexts(const Node& n, std::vector<std::string>& out) {
  if (n.paragraph) {
    std::string s;
    for (size_t i = 0; i < n.paragraph->lines.size(); ++i) {
      if (i) s += "\n";
      s += n.paragraph->lineText(i);
    }
    out.push_back(s);
  }
  for (const Node& c : n.children) collectTexts(c, out);
}

void collectIcons(const Node& n, std::vector<IconId>& out) {
  if (auto* w = dynamic_cast<const IconWidget*>(n.widget)) out.push_back(w->id());
  for (const Node& c : n.children) collectIcons(c, out);
}

// Ancestors are pushed after their descendants, so the result runs from the deepest node outward.
// Children are tried last-first because later children paint on top, and only the first child that
// is hit is followed.
void hitTestInto(const Node& n, Point p, std::vector<const Node*>& out) {
  if (!n.rect.contains(p)) return;
  for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
    const size_t before = out.size();
    hitTestInto(*it, p, out);
    if (out.size() != before) break;  // the topmost child that was hit
  }
  out.push_back(&n);
}

}  // namespace

// The root is laid out to exactly the viewport. n.tree holds the root, so the raw widget pointers
// in the nodes stay valid as long as the tree lives.
Node layoutTree(const WidgetRef& root, Size viewport) {
  Node n;
  if (!root) return n;
  Size s;
  n = layoutChild(root, Constraints::tight(viewport.w, viewport.h), s);
  n.tree = root;
  makeAbsolute(n, 0, 0);
  return n;
}

void paintTree(const Node& root, Canvas& canvas, PaintContext& ctx) {
  if (root.widget) root.widget->paint(root, canvas, ctx);
}

std::vector<const Node*> hitTest(const Node& root, Point p) {
  std::vector<const Node*> out;
  if (root.widget) hitTestInto(root, p, out);
  return out;
}

// A depth-first, pre-order search that returns the first node whose widget's key matches.
const Node* findKey(const Node& root, const std::string& key) {
  if (root.widget && root.widget->key() == key) return &root;
  for (const Node& c : root.children)
    if (const Node* n = findKey(c, key)) return n;
  return nullptr;
}

std::vector<std::string> textsBelow(const Node& node) {
  std::vector<std::string> out;
  collectTexts(node, out);
  return out;
}

std::vector<IconId> iconsBelow(const Node& node) {
  std::vector<IconId> out;
  collectIcons(node, out);
  return out;
}

// The small epsilon keeps rounding noise from adding a pixel. 100 × 1.1 is 110.00000000000001 in
// double precision, which would otherwise give 111 instead of 110.
Canvas renderToCanvas(const WidgetRef& root, Size viewport, double dpr, int64_t nowMs) {
  Canvas canvas(static_cast<int>(std::ceil(viewport.w * dpr - 1e-9)),
                static_cast<int>(std::ceil(viewport.h * dpr - 1e-9)), dpr);
  const Node tree = layoutTree(root, viewport);
  // nowMs reaches the spinner through the PaintContext.
  PaintContext ctx{nowMs, false};
  paintTree(tree, canvas, ctx);
  return canvas;
}

WidgetRef box(BoxStyle style, WidgetRef child) { return std::make_shared<BoxWidget>(style, std::move(child)); }
WidgetRef sizedBox(double width, double height, WidgetRef child) {
  // A kInfinity dimension is clamped by the box to the incoming maximum.
  return box(BoxStyle().size(width, height), std::move(child));
}
WidgetRef row(std::vector<WidgetRef> children, FlexStyle style) {
  return std::make_shared<FlexWidget>(true, std::move(children), style);
}
WidgetRef column(std::vector<WidgetRef> children, FlexStyle style) {
  return std::make_shared<FlexWidget>(false, std::move(children), style);
}
WidgetRef expanded(WidgetRef child, int flex) {
  // expanded gives a tight child, which fills its whole share, and flexible gives a loose one,
  // which may take less.
  return std::make_shared<ExpandedWidget>(std::move(child), flex, false);
}
WidgetRef flexible(WidgetRef child, int flex) {
  return std::make_shared<ExpandedWidget>(std::move(child), flex, true);
}
WidgetRef richText(std::vector<Span> spans, TextOptions options) {
  return std::make_shared<TextWidget>(std::move(spans), options);
}
WidgetRef text(std::string s, TextStyle style, TextOptions options) {
  // A single span with no tap handler and no cursor.
  return richText({Span{std::move(s), style, nullptr, std::nullopt}}, options);
}
WidgetRef image(std::string assetName, double width, double height) {
  return std::make_shared<ImageWidget>(std::move(assetName), width, height);
}
WidgetRef icon(IconId id, double size, Color color) { return std::make_shared<IconWidget>(id, size, color); }
WidgetRef button(ButtonStyle style, std::function<void()> onPressed, WidgetRef child) {
  return std::make_shared<ButtonWidget>(style, std::move(onPressed), std::move(child));
}
WidgetRef gestures(std::function<void()> onTap, std::function<void()> onDragStart, WidgetRef child) {
  return std::make_shared<GestureWidget>(std::move(onTap), std::move(onDragStart), std::move(child));
}
WidgetRef mouseCursor(Cursor cursor, WidgetRef child) {
  return std::make_shared<CursorWidget>(cursor, std::move(child));
}
WidgetRef progressBar(ProgressStyle style) { return std::make_shared<ProgressWidget>(style); }
WidgetRef spinner(SpinnerStyle style) { return std::make_shared<SpinnerWidget>(style); }
WidgetRef keyed(std::string key, WidgetRef child) {
  return std::make_shared<KeyedWidget>(std::move(key), std::move(child));
}

}  // namespace qv::ui
