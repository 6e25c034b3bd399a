#include "view.h"

#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine.h"
#include "unique_handle.h"

namespace {

constexpr wchar_t kViewClassName[] = L"QvEngineView";

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

QvView::QvView(QvEngine* engine, int width, int height) : engine_(engine) {
  HINSTANCE instance = ThisModule();
  WNDCLASSW wc{};
  wc.lpfnWndProc = &QvView::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = nullptr;  // WM_SETCURSOR sets the cursor the snapshot asked for
  wc.lpszClassName = kViewClassName;
  RegisterClassW(&wc);  // fails harmlessly once the class exists
  // WS_CHILD from the start: the host only reparents the view, it leaves its styles alone.
  hwnd_ = CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                          std::max(width, 0), std::max(height, 0), HWND_MESSAGE, nullptr, instance, this);
  // The starting metrics: the snapshot gets them when it sets its callbacks, without a
  // frame request of the engine's own (the snapshot asks for its first frame).
  RefreshMetrics(false);
}

QvView::~QvView() { Close(); }

LRESULT CALLBACK QvView::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<QvView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->OnMessage(message, wparam, lparam);
}

LRESULT QvView::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_SIZE:
    case WM_DPICHANGED_AFTERPARENT:
      RefreshMetrics(false);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case WM_PAINT:
      Paint();
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT) {
        ::SetCursor(LoadCursorW(nullptr, cursor_ == QV_CURSOR_HAND ? IDC_HAND : IDC_ARROW));
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE:
      if (!trackingLeave_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd, 0};
        trackingLeave_ = TrackMouseEvent(&track) != 0;
      }
      Pointer(QV_POINTER_MOVE, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_LBUTTONDOWN:
      SetCapture(hwnd);
      Pointer(QV_POINTER_DOWN, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) ReleaseCapture();
      Pointer(QV_POINTER_UP, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_MOUSELEAVE:
      trackingLeave_ = false;
      Pointer(QV_POINTER_LEAVE, lastX_, lastY_);
      return 0;
    case WM_NCDESTROY:
      // Destroyed with its parent, before the engine closed it.
      hwnd_ = nullptr;
      hasCallbacks_ = false;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void QvView::Pointer(int kind, double x, double y) {
  lastX_ = x;
  lastY_ = y;
  if (!hasCallbacks_ || !callbacks_.pointer) return;
  QvPointerEvent event{kind, x, y};
  callbacks_.pointer(callbacks_.user, &event);
}

void QvView::SetCallbacks(const QvViewCallbacks* callbacks) {
  if (!callbacks) {
    hasCallbacks_ = false;
    callbacks_ = {};
    return;
  }
  callbacks_ = *callbacks;
  hasCallbacks_ = true;
  RefreshMetrics(true);
}

double QvView::DevicePixelRatio() const {
  UINT dpi = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return dpi ? dpi / 96.0 : 1.0;
}

void QvView::RefreshMetrics(bool always) {
  if (!hwnd_) return;
  RECT rc{};
  GetClientRect(hwnd_, &rc);
  int width = rc.right - rc.left;
  int height = rc.bottom - rc.top;
  double ratio = DevicePixelRatio();
  bool changed = width != metricsWidth_ || height != metricsHeight_ || ratio != metricsRatio_;
  metricsWidth_ = width;
  metricsHeight_ = height;
  metricsRatio_ = ratio;
  if (!hasCallbacks_ || !(changed || always)) return;
  if (callbacks_.metrics) callbacks_.metrics(callbacks_.user, width, height, ratio);
  // A new size or scale needs a new picture, shown even if its pixels are the same.
  if (changed) {
    mustShow_ = true;
    ScheduleFrame();
  }
}

void QvView::ScheduleFrame() {
  if (framePending_ || !hwnd_ || engine_->runner.stopped()) return;
  framePending_ = true;
  int64_t now = engine_->runner.NowMs();
  int64_t delay = std::max<int64_t>(0, lastFrameMs_ + kFrameIntervalMs - now);
  frameTimer_ = engine_->runner.StartTimer(delay, [this] { RunFrame(); });
}

void QvView::RunFrame() {
  framePending_ = false;
  frameTimer_ = 0;
  lastFrameMs_ = engine_->runner.NowMs();
  if (hasCallbacks_ && callbacks_.frame) callbacks_.frame(callbacks_.user);
}

void QvView::Present(const uint8_t* bgra, int width, int height, int stride) {
  if (!hwnd_ || width < 0 || height < 0 || (width * height > 0 && (!bgra || stride < width * 4))) return;
  bool changed = StorePicture(bgra, width, height, stride);
  if (Show(changed)) {
    ++shown_;
    engine_->FrameShown();
  } else {
    ++skipped_;
  }
  // A skipped picture is on screen all the same: it still counts as the next frame.
  engine_->FramePresented();
}

void QvView::PresentEmpty() {
  if (!hwnd_) return;
  RECT rc{};
  GetClientRect(hwnd_, &rc);
  int width = rc.right - rc.left, height = rc.bottom - rc.top;
  std::vector<uint8_t> empty(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * 4, 0);
  Present(empty.data(), width, height, width * 4);
}

bool QvView::StorePicture(const uint8_t* bgra, int width, int height, int stride) {
  if (width == 0 || height == 0) {
    bool had = picture_.bits() != nullptr;
    picture_.Reset();
    return had;
  }
  bool fresh = picture_.Ensure(width, height);
  uint8_t* out = picture_.bits();
  if (!out) return false;
  GdiFlush();  // GDI may still be reading the section for the last frame
  const size_t row = static_cast<size_t>(width) * 4;
  bool changed = fresh;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = bgra + static_cast<size_t>(y) * stride;
    uint8_t* dst = out + static_cast<size_t>(y) * row;
    if (!fresh && std::memcmp(dst, src, row) == 0) continue;
    std::memcpy(dst, src, row);
    changed = true;
  }
  return changed;
}

bool QvView::Show(bool pictureChanged) {
  HWND root = GetAncestor(hwnd_, GA_ROOT);
  if (root && root != hwnd_ && (GetWindowLongPtrW(root, GWL_EXSTYLE) & WS_EX_LAYERED))
    return ShowLayered(root, pictureChanged);
  Placement here{};
  if (!pictureChanged && !mustShow_ && here == shownAt_) return false;
  InvalidateRect(hwnd_, nullptr, FALSE);
  shownAt_ = here;
  mustShow_ = false;
  return true;
}

bool QvView::ShowLayered(HWND root, bool pictureChanged) {
  // The layered picture replaces the whole top-level window, frame included, so it is
  // composed at the window's own size (not resizing a window that still has a frame),
  // with the view's picture at the view's offset inside it.
  RECT windowRect{};
  GetWindowRect(root, &windowRect);
  POINT origin{0, 0};
  ClientToScreen(hwnd_, &origin);
  Placement here{root, windowRect.right - windowRect.left, windowRect.bottom - windowRect.top,
                 origin.x - windowRect.left, origin.y - windowRect.top};
  if (here.width <= 0 || here.height <= 0) return false;
  if (!pictureChanged && !mustShow_ && here == shownAt_) return false;

  const int pw = picture_.width(), ph = picture_.height();
  HDC source = picture_.dc();
  if (!(here.x == 0 && here.y == 0 && here.width == pw && here.height == ph)) {
    // A frame around the view (or a view smaller than the window): the margins stay
    // transparent, cleared only when the bitmap or the placement is new.
    Layout layout{here.width, here.height, here.x, here.y, pw, ph};
    bool fresh = composed_.Ensure(here.width, here.height);
    uint8_t* out = composed_.bits();
    if (!out) return false;
    GdiFlush();
    if (!fresh && !(layout == composedFor_)) std::memset(out, 0, static_cast<size_t>(here.width) * here.height * 4);
    composedFor_ = layout;
    int x0 = std::max(0, here.x), x1 = std::min(here.width, here.x + pw);
    for (int y = std::max(0, here.y); y < std::min(here.height, here.y + ph) && x1 > x0; ++y) {
      const uint8_t* src = picture_.bits() + (static_cast<size_t>(y - here.y) * pw + (x0 - here.x)) * 4;
      std::memcpy(out + (static_cast<size_t>(y) * here.width + x0) * 4, src, static_cast<size_t>(x1 - x0) * 4);
    }
    source = composed_.dc();
  } else {
    composed_.Reset();  // the frameless case never needs it again
  }
  if (!source) return false;
  qv::engine::UniqueScreenDc screen(GetDC(nullptr));
  SIZE size{here.width, here.height};
  POINT from{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!UpdateLayeredWindow(root, screen.get(), nullptr, &size, source, &from, 0, &blend, ULW_ALPHA)) return false;
  shownAt_ = here;
  mustShow_ = false;
  return true;
}

void QvView::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT rc{};
  GetClientRect(hwnd_, &rc);
  const int pw = picture_.width(), ph = picture_.height();
  if (pw > 0 && ph > 0) BitBlt(dc, 0, 0, pw, ph, picture_.dc(), 0, 0, SRCCOPY);
  // Whatever the picture does not cover (before the first frame, or after a resize that
  // the snapshot has not drawn yet) is black, the colour of a transparent pixel here.
  auto black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  RECT right{pw, 0, rc.right, rc.bottom};
  RECT bottom{0, ph, std::min<LONG>(pw, rc.right), rc.bottom};
  if (right.left < right.right) FillRect(dc, &right, black);
  if (bottom.top < bottom.bottom) FillRect(dc, &bottom, black);
  EndPaint(hwnd_, &ps);
}

void QvView::SetCursor(int cursor) {
  cursor_ = cursor == QV_CURSOR_HAND ? QV_CURSOR_HAND : QV_CURSOR_ARROW;
  if (!hwnd_) return;
  // Change it at once when the pointer is over the view, not only at the next move.
  POINT p;
  if (GetCursorPos(&p) && WindowFromPoint(p) == hwnd_)
    ::SetCursor(LoadCursorW(nullptr, cursor_ == QV_CURSOR_HAND ? IDC_HAND : IDC_ARROW));
}

void QvView::Close() {
  hasCallbacks_ = false;
  callbacks_ = {};
  if (frameTimer_) engine_->runner.CancelTimer(frameTimer_);
  frameTimer_ = 0;
  framePending_ = false;
  picture_.Reset();
  composed_.Reset();
  if (hwnd_) {
    HWND hwnd = hwnd_;
    hwnd_ = nullptr;
    if (GetCapture() == hwnd) ReleaseCapture();
    DestroyWindow(hwnd);
  }
}
