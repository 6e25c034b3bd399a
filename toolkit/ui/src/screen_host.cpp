/*
 * Hosts one stateful screen: creates its state from a factory, rebuilds the widget when marked
 * dirty, lays it out and paints it each frame, and routes pointer events to tap, drag and cursor
 * handlers found by hit testing. Frame requests coalesce through frameRequested_, so the outside
 * requester runs once until drawFrame clears the flag. A state reaches the host through host_,
 * which mount sets and unmount clears. Press state carries from pointerDown through pointerMove to
 * pointerUp or pointerLeave.
 */
#include "qv/ui/screen_host.h"

#include <cmath>
#include <utility>

namespace qv::ui {

void StateBase::setState(const std::function<void()>& changes) {
  // Changes run before the mark, so the next build sees them; without a host the mark does
  // nothing.
  changes();
  markNeedsBuild();
}

void StateBase::markNeedsBuild() {
  if (host_) host_->markNeedsBuild();
}

ScreenHost::ScreenHost(StateFactory factory, Color background)
    : factory_(std::move(factory)), background_(background) {}

ScreenHost::~ScreenHost() { unmount(); }

void ScreenHost::mount() {
  // A fresh state replaces any earlier one; host_ is set before initState so a setState there
  // already reaches the host.
  if (state_ && state_->mounted()) return;
  state_ = factory_();
  state_->host_ = this;
  state_->initState();
  markNeedsBuild();
}

void ScreenHost::unmount() {
  if (!state_ || !state_->mounted()) return;
  state_->dispose();
  state_->host_ = nullptr;
  // No pending build remains for a state that has been disposed.
  dirty_ = false;
}

void ScreenHost::setFrameRequester(std::function<void()> request) { requestFrame_ = std::move(request); }

void ScreenHost::requestFrame() {
  // Later requests are dropped until drawFrame clears the flag.
  if (frameRequested_) return;
  frameRequested_ = true;
  if (requestFrame_) requestFrame_();
}

void ScreenHost::markNeedsBuild() {
  dirty_ = true;
  requestFrame();
}

void ScreenHost::setViewport(int physicalWidth, int physicalHeight, double dpr) {
  // Example: 1920x1080 at dpr 1.5 gives a logical size of 1280x720.
  if (dpr <= 0) dpr = 1;
  canvas_ = Canvas(physicalWidth, physicalHeight, dpr);
  logical_ = {physicalWidth / dpr, physicalHeight / dpr};
  layoutDirty_ = true;
  requestFrame();
}

const Canvas& ScreenHost::drawFrame(int64_t nowMs) {
  // Cleared first, so a request made while building or painting schedules another frame.
  frameRequested_ = false;
  if (dirty_ && state_ && state_->mounted()) {
    dirty_ = false;
    widget_ = state_->build();
    ++builds_;
    layoutDirty_ = true;
  }
  if (layoutDirty_) {
    layoutDirty_ = false;
    tree_ = layoutTree(widget_, logical_);
    updateCursor();  // what lies under a resting pointer may have changed
  }
  canvas_.clear(background_);
  PaintContext ctx{nowMs, false};
  // A view of no size shows nothing, so nothing there animates either.
  if (canvas_.width() > 0 && canvas_.height() > 0) paintTree(tree_, canvas_, ctx);
  ++frames_;
  // Something painted reports that it is animating, so the next frame is asked for at once.
  if (ctx.animating) requestFrame();
  return canvas_;
}

void ScreenHost::pointerDown(Point p) {
  hover_ = p;
  pressed_ = true;
  dragging_ = false;
  downAt_ = p;
  tap_ = nullptr;
  dragStart_ = nullptr;
  // The innermost offer of each kind wins: the close disc's tap inside the title row's
  // drag, the link span inside its line.
  for (const Node* n : hitTest(tree_, p)) {
    Handlers h = n->widget->handlersAt(*n, p);
    if (!tap_ && h.onTap) tap_ = std::move(h.onTap);
    if (!dragStart_ && h.onDragStart) dragStart_ = std::move(h.onDragStart);
  }
  updateCursor();
}

void ScreenHost::pointerMove(Point p) {
  hover_ = p;
  updateCursor();
  if (!pressed_ || dragging_) return;
  // Movement within kDragSlop of the press point still counts as a tap; past it the tap is
  // cancelled and the drag start fires once, std::exchange clearing it.
  if (std::hypot(p.x - downAt_.x, p.y - downAt_.y) <= kDragSlop) return;
  dragging_ = true;
  tap_ = nullptr;
  if (auto drag = std::exchange(dragStart_, nullptr)) drag();
}

void ScreenHost::pointerUp(Point p) {
  hover_ = p;
  const bool wasPress = pressed_ && !dragging_;
  pressed_ = false;
  dragging_ = false;
  dragStart_ = nullptr;
  auto tap = std::exchange(tap_, nullptr);
  // A release beyond the slop with no move in between still cancels the tap.
  if (wasPress && std::hypot(p.x - downAt_.x, p.y - downAt_.y) > kDragSlop) return;
  if (wasPress && tap) tap();
}

void ScreenHost::pointerLeave() {
  // Also where a window drag took the pointer away: the press is over.
  hover_.reset();
  pressed_ = false;
  dragging_ = false;
  tap_ = nullptr;
  dragStart_ = nullptr;
  updateCursor();
}

void ScreenHost::setCursorListener(std::function<void(Cursor)> listener) {
  cursorListener_ = std::move(listener);
}

void ScreenHost::updateCursor() {
  Cursor c = Cursor::Arrow;
  if (hover_) {
    for (const Node* n : hitTest(tree_, *hover_)) {
      if (auto h = n->widget->handlersAt(*n, *hover_); h.cursor) {
        c = *h.cursor;
        break;
      }
    }
  }
  // The listener hears only changes.
  if (c == cursor_) return;
  cursor_ = c;
  if (cursorListener_) cursorListener_(c);
}

}  // namespace qv::ui
