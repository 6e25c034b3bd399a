// The mounted screen: owns the state object, builds it when marked, lays out and paints
// the widget tree, and turns pointer input into taps, drag starts and cursor changes.
//
// Frames: a mark (StateBase::markNeedsBuild) asks for one frame through the frame
// requester; further marks before that frame ask for nothing more, and the frame
// builds once. A frame paints without building when nothing was marked (a new viewport,
// an animation). Nothing is asked for while nothing changes; a painted spinner asks for
// the next frame. All of it runs on the loop's thread.
#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "qv/ui/widgets.h"
#include "qv/ui_state.h"

namespace qv::ui {

class ScreenHost {
 public:
  using StateFactory = std::function<std::unique_ptr<StateBase>()>;

  // A press that moves further than this (logical pixels) is a drag, not a tap.
  static constexpr double kDragSlop = 4;

  // `background` is painted where no widget paints (transparent for a window that shows
  // only its card).
  explicit ScreenHost(StateFactory factory, Color background = Color{0});
  ~ScreenHost();  // unmounts
  ScreenHost(const ScreenHost&) = delete;
  ScreenHost& operator=(const ScreenHost&) = delete;

  // Creates the state object, attaches it, runs initState() and marks it for building.
  void mount();
  // Runs dispose() and detaches the state object. The object itself lives on until the
  // host is destroyed, because its pending operations may still resume and find that
  // the screen is no longer shown.
  void unmount();
  StateBase* state() const { return state_.get(); }

  // Called when a frame is wanted; at most once until drawFrame() runs.
  void setFrameRequester(std::function<void()> request);
  bool frameRequested() const { return frameRequested_; }
  void requestFrame();

  // The view's size in physical pixels and its device pixel ratio.
  void setViewport(int physicalWidth, int physicalHeight, double dpr);
  Size logicalSize() const { return logical_; }

  // One frame at the loop's time nowMs: builds when marked, lays out, paints.
  const Canvas& drawFrame(int64_t nowMs);

  // Pointer input, logical pixels.
  void pointerDown(Point p);
  void pointerMove(Point p);
  void pointerUp(Point p);
  void pointerLeave();
  Cursor cursor() const { return cursor_; }
  void setCursorListener(std::function<void(Cursor)> listener);

  int buildCount() const { return builds_; }
  int frameCount() const { return frames_; }
  const Node& tree() const { return tree_; }

 private:
  friend class StateBase;
  void markNeedsBuild();
  void updateCursor();

  StateFactory factory_;
  Color background_;
  std::unique_ptr<StateBase> state_;
  std::function<void()> requestFrame_;
  bool frameRequested_ = false;
  bool dirty_ = false;
  bool layoutDirty_ = true;
  WidgetRef widget_;
  Node tree_;
  Size logical_;
  Canvas canvas_{0, 0, 1.0};
  int builds_ = 0, frames_ = 0;

  // Pointer state.
  std::optional<Point> hover_;
  bool pressed_ = false, dragging_ = false;
  Point downAt_;
  std::function<void()> tap_, dragStart_;
  Cursor cursor_ = Cursor::Arrow;
  std::function<void(Cursor)> cursorListener_;
};

}  // namespace qv::ui
