// The engine's view: a child window of its own class that shows the snapshot's frames
// and turns mouse messages into pointer events.
//
// Frames are presented on the view itself (WM_PAINT), or, when the top-level window is
// layered (WS_EX_LAYERED), with UpdateLayeredWindow on the top-level window so that
// per-pixel alpha reaches the desktop. The view is then still the child that gets the
// mouse and the focus. Frames are only made on request (schedule_frame, a forced redraw,
// a change of size or DPI): an idle view renders nothing.
//
// A presented picture reaches the screen only when it differs from the one already
// there: the same pixels again, on the same window at the same place, cost a compare and
// no UpdateLayeredWindow or repaint. The first picture, the first after a change of size
// or DPI, and the first after a forced redraw are always shown. The picture lives in a
// DIB section that is kept while its size holds; a frameless layered window is updated
// straight from it.
#pragma once
#include <windows.h>

#include <cstdint>

#include "frame_bitmap.h"
#include "qv/engine_api.h"

struct QvView {
 public:
  // Creates the window, visible, with the message-only window as its parent until the
  // host adopts it. Check hwnd() for success.
  QvView(QvEngine* engine, int width, int height);
  ~QvView();
  QvView(const QvView&) = delete;
  QvView& operator=(const QvView&) = delete;

  HWND hwnd() const { return hwnd_; }

  // NULL clears them. Otherwise the metrics callback runs at once.
  void SetCallbacks(const QvViewCallbacks* callbacks);
  bool hasCallbacks() const { return hasCallbacks_; }
  // Whether the snapshot answers frame requests (callbacks set, with a frame callback).
  bool drawsFrames() const { return hasCallbacks_ && callbacks_.frame; }
  // One frame callback at the next frame slot, however often it is asked for before.
  void ScheduleFrame();
  void Present(const uint8_t* bgra, int width, int height, int stride);
  // A fully transparent frame of the view's size (for a snapshot that draws nothing).
  void PresentEmpty();
  // The next picture is shown even if it equals the last (after a change of window
  // style, which may have dropped what was on screen).
  void ForceNextPresent() { mustShow_ = true; }
  // Pictures that reached the screen, and presents that were skipped as unchanged.
  uint64_t shownCount() const { return shown_; }
  uint64_t skippedCount() const { return skipped_; }
  void SetCursor(int cursor);
  double DevicePixelRatio() const;
  // Calls the metrics callback if size or DPI changed since the last call (or always),
  // and asks for a frame when they changed.
  void RefreshMetrics(bool always = false);

  // Drops the callbacks, the pending frame and the picture and destroys the window.
  void Close();

  static constexpr int64_t kFrameIntervalMs = 16;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void RunFrame();
  // Copies the picture in, row by row where it differs; true when a pixel changed.
  bool StorePicture(const uint8_t* bgra, int width, int height, int stride);
  // Shows the stored picture unless the screen already has it; true when shown.
  bool Show(bool pictureChanged);
  bool ShowLayered(HWND root, bool pictureChanged);
  void Paint();
  void Pointer(int kind, double x, double y);

  QvEngine* engine_;
  HWND hwnd_ = nullptr;
  QvViewCallbacks callbacks_{};
  bool hasCallbacks_ = false;

  bool framePending_ = false;
  uint64_t frameTimer_ = 0;
  int64_t lastFrameMs_ = 0;

  // The last picture, top-down premultiplied BGRA without row padding.
  qv::engine::FrameBitmap picture_;
  // Where the picture was last shown: the layered root (NULL: the view itself), the
  // root's size and the view's offset in it. Another place needs the picture again.
  struct Placement {
    HWND root = nullptr;
    int width = 0, height = 0, x = 0, y = 0;
    bool operator==(const Placement&) const = default;
  };
  Placement shownAt_;
  bool mustShow_ = true;
  // The window-sized picture of a layered root that still has a frame around the view,
  // and the placement its transparent margins were cleared for.
  struct Layout {
    int width = 0, height = 0, x = 0, y = 0, pictureWidth = 0, pictureHeight = 0;
    bool operator==(const Layout&) const = default;
  };
  qv::engine::FrameBitmap composed_;
  Layout composedFor_;
  uint64_t shown_ = 0, skipped_ = 0;

  int cursor_ = QV_CURSOR_ARROW;
  bool trackingLeave_ = false;
  double lastX_ = 0, lastY_ = 0;

  int metricsWidth_ = -1, metricsHeight_ = -1;
  double metricsRatio_ = 0;
};
