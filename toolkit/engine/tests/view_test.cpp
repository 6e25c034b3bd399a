// The view: frames on request only, the next-frame callback, presentation (plain and
// layered), metrics, pointer input, the cursor and the top-level window hook.
#include <gtest/gtest.h>

#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "qv/utf.h"

namespace qv::test {
namespace {

// Every test program of a run draws on one X display, and Wine stacks the X windows of
// different processes in an order of its own: a window that Wine's z-order (and so
// WindowFromPoint) puts under ours may lie over it on the screen, for as long as neither
// moves. A pixel of the screen is therefore only known to be ours where no other
// program's window lies at all, whatever the order. Returns such a window over `rect`.
HWND AnotherWindowOver(HWND root, const RECT& rect) {
  struct Search {
    HWND root;
    RECT rect;
    HWND found;
  } search{root, rect, nullptr};
  EnumWindows(
      [](HWND w, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        RECT r, both;
        if (w == s.root || !IsWindowVisible(w) || !GetWindowRect(w, &r) || !IntersectRect(&both, &r, &s.rect))
          return TRUE;
        s.found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Moves a top-level window, size kept, to the first place of a grid over the screen that
// no other window touches (it stays where it is if there is none). The search starts at
// a place of the process's own, so that programs started together spread out.
void MoveToAFreePlace(HWND root) {
  RECT now;
  GetWindowRect(root, &now);
  const int w = std::max<int>(1, now.right - now.left), h = std::max<int>(1, now.bottom - now.top);
  const int columns = std::max(1, GetSystemMetrics(SM_CXSCREEN) / w);
  const int rows = std::max(1, GetSystemMetrics(SM_CYSCREEN) / h);
  const int places = columns * rows;
  const int first = static_cast<int>(GetCurrentProcessId() / 4 % places);
  for (int i = 0; i < places; ++i) {
    const int k = (first + i) % places;
    RECT place{(k % columns) * w, (k / columns) * h, (k % columns + 1) * w, (k / columns + 1) * h};
    if (AnotherWindowOver(root, place)) continue;
    SetWindowPos(root, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
}

// A plain top-level window for the view to live in, at a free place of the screen.
class HostWindow {
 public:
  HostWindow(DWORD exStyle, DWORD style, int width, int height) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvViewTestHost";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(exStyle, wc.lpszClassName, L"view test", style, 40, 40, width, height, nullptr, nullptr,
                           wc.hInstance, nullptr);
    MoveToAFreePlace(hwnd);
  }
  ~HostWindow() { DestroyWindow(hwnd); }
  void Adopt(HWND view) {
    SetParent(view, hwnd);
    RECT rc;
    GetClientRect(hwnd, &rc);
    MoveWindow(view, 0, 0, rc.right, rc.bottom, TRUE);
  }
  HWND hwnd;
};

// An opaque picture colour (0xAARRGGBB) with the red byte taken from the process: a copy
// of the same test in another program on the display never shows the colour we wait for.
uint32_t OwnColour(uint32_t argb) {
  return (argb & 0xFF00FFFFu) | (GetCurrentProcessId() / 4 & 0xFF) << 16;
}

COLORREF AsColorRef(uint32_t argb) { return RGB(argb >> 16 & 0xFF, argb >> 8 & 0xFF, argb & 0xFF); }

COLORREF ScreenPixel(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  HDC screen = GetDC(nullptr);
  COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return c;
}

// Waits until the screen shows `want` at (x, y) of the window's client area, read only
// while no other program's window touches the window's top-level window (see
// AnotherWindowOver; one that does makes ours move to a free place). A loaded X server
// may take seconds to map a window and draw it. Empty when it came; otherwise what was
// read last, or the window that lay over ours all along.
std::string WaitForScreenColour(HWND window, int x, int y, COLORREF want) {
  HWND root = GetAncestor(window, GA_ROOT);
  COLORREF seen = CLR_INVALID;
  HWND over = nullptr;
  bool shown = PumpUntil([&] {
    RECT r;
    GetWindowRect(root, &r);
    over = AnotherWindowOver(root, r);
    if (over) {
      MoveToAFreePlace(root);
      return false;
    }
    seen = ScreenPixel(window, x, y);
    return seen == want;
  }, 30'000);
  if (shown) return {};
  char text[256];
  if (!over) {
    std::snprintf(text, sizeof text, "pixel %06lx, expected %06lx", seen, want);
    return text;
  }
  wchar_t cls[64] = L"";
  DWORD pid = 0;
  GetClassNameW(over, cls, 64);
  GetWindowThreadProcessId(over, &pid);
  std::snprintf(text, sizeof text, "pixel %06lx, expected %06lx; another window lies over ours (class %ls, process %lu)",
                seen, want, cls, pid);
  return text;
}

struct NextFrameCounter {
  int runs = 0;
  int destroyed = 0;
  static void Run(void* user) { ++static_cast<NextFrameCounter*>(user)->runs; }
  static void Destroy(void* user) { ++static_cast<NextFrameCounter*>(user)->destroyed; }
};

class View : public EngineFixture {};

TEST_F(View, MetricsAtOnceWithTheViewSizeAndOnResize) {
  EXPECT_EQ(probe().metricsCalls, 1);
  EXPECT_EQ(probe().width, 320);
  EXPECT_EQ(probe().height, 200);
  EXPECT_DOUBLE_EQ(probe().ratio, GetDpiForWindow(viewHwnd()) / 96.0);
  MoveWindow(viewHwnd(), 0, 0, 200, 100, FALSE);
  EXPECT_EQ(probe().metricsCalls, 2);
  EXPECT_EQ(probe().width, 200);
  EXPECT_EQ(probe().height, 100);
  // A new size asks for a new picture.
  EXPECT_TRUE(PumpUntil([&] { return probe().frames == 1; }));
}

TEST_F(View, FrameRequestsCoalesceAndNothingRendersWhileIdle) {
  api().schedule_frame(api().ctx);
  api().schedule_frame(api().ctx);
  api().schedule_frame(api().ctx);
  EXPECT_EQ(probe().frames, 0);  // never inside schedule_frame
  ASSERT_TRUE(PumpUntil([&] { return probe().frames == 1; }));
  PumpFor(150);
  EXPECT_EQ(probe().frames, 1);
  api().schedule_frame(api().ctx);
  ASSERT_TRUE(PumpUntil([&] { return probe().frames == 2; }));
  PumpFor(100);
  EXPECT_EQ(probe().frames, 2);
}

TEST_F(View, FramesKeepTheirInterval) {
  struct Ctx {
    const QvEngineApi* api = nullptr;
    std::vector<int64_t> at;
  } ctx;
  ctx.api = &api();
  // The snapshot's own frame callback replaced by one that asks for the next frame.
  QvViewCallbacks callbacks{&ctx,
                            [](void* user) {
                              auto* c = static_cast<Ctx*>(user);
                              c->at.push_back(c->api->now_ms(c->api->ctx));
                              if (c->at.size() < 5) c->api->schedule_frame(c->api->ctx);
                            },
                            nullptr, nullptr};
  api().set_view_callbacks(api().ctx, &callbacks);
  api().schedule_frame(api().ctx);
  ASSERT_TRUE(PumpUntil([&] { return ctx.at.size() == 5; }));
  for (size_t i = 1; i < ctx.at.size(); ++i) EXPECT_GE(ctx.at[i] - ctx.at[i - 1], 16);
}

TEST_F(View, NextFrameCallbackRunsOnceAfterAPresent) {
  NextFrameCounter counter;
  QvEngineSetNextFrameCallback(engine(), &NextFrameCounter::Run, &counter, &NextFrameCounter::Destroy);
  PumpFor(50);
  EXPECT_EQ(counter.runs, 0);  // no frame, no callback
  uint32_t pixel = 0xFF000000;
  api().present(api().ctx, reinterpret_cast<const uint8_t*>(&pixel), 1, 1, 4);
  EXPECT_EQ(counter.runs, 0);  // after present() has returned
  ASSERT_TRUE(PumpUntil([&] { return counter.runs == 1; }));
  EXPECT_EQ(counter.destroyed, 1);
  api().present(api().ctx, reinterpret_cast<const uint8_t*>(&pixel), 1, 1, 4);
  PumpFor(50);
  EXPECT_EQ(counter.runs, 1);
  EXPECT_EQ(counter.destroyed, 1);
}

TEST_F(View, NextFrameCallbackReplacedOrLeftByTheEngineIsReleased) {
  NextFrameCounter first, second;
  QvEngineSetNextFrameCallback(engine(), &NextFrameCounter::Run, &first, &NextFrameCounter::Destroy);
  QvEngineSetNextFrameCallback(engine(), &NextFrameCounter::Run, &second, &NextFrameCounter::Destroy);
  EXPECT_EQ(first.destroyed, 1);
  Release();
  EXPECT_EQ(second.destroyed, 1);
  EXPECT_EQ(first.runs + second.runs, 0);
}

TEST_F(View, ForceRedrawAsksTheSnapshotForAFrame) {
  NextFrameCounter counter;
  QvEngineSetNextFrameCallback(engine(), &NextFrameCounter::Run, &counter, nullptr);
  QvViewControllerForceRedraw(controller);
  ASSERT_TRUE(PumpUntil([&] { return counter.runs == 1; }));
  EXPECT_EQ(probe().frames, 1);
  EXPECT_EQ(probe().presents, 1);
}

class ViewWithoutCallbacks : public EngineFixture {
  void Configure(SnapshotProbe& p) override { p.bindView = 0; }
};

TEST_F(ViewWithoutCallbacks, ForceRedrawStillGivesANextFrame) {
  NextFrameCounter counter;
  QvEngineSetNextFrameCallback(engine(), &NextFrameCounter::Run, &counter, nullptr);
  QvViewControllerForceRedraw(controller);
  ASSERT_TRUE(PumpUntil([&] { return counter.runs == 1; }));
  // Callbacks without a frame callback (a snapshot that let go of its view) draw nothing
  // either.
  QvViewCallbacks none{nullptr, nullptr, nullptr, nullptr};
  api().set_view_callbacks(api().ctx, &none);
  QvEngineSetNextFrameCallback(engine(), &NextFrameCounter::Run, &counter, nullptr);
  QvViewControllerForceRedraw(controller);
  ASSERT_TRUE(PumpUntil([&] { return counter.runs == 2; }));
  EXPECT_EQ(probe().frames, 0);
}

// Pictures that reach the screen, counted by the frame log, on the view's own window and
// on a layered top-level window.
class ShownFrames : public EngineFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void Configure(SnapshotProbe& p) override {
    p.presentOnFrame = 0;  // the test presents its own pictures
    SetEnvironmentVariableW(L"QV_FRAME_LOG", qv::utf::widen(log).c_str());
  }
  void TearDown() override {
    EngineFixture::TearDown();
    SetEnvironmentVariableW(L"QV_FRAME_LOG", nullptr);
  }
  // Read while the engine holds the file open.
  std::vector<std::string> Lines() const {
    std::ifstream in(std::filesystem::path(qv::utf::widen(log)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void Present(const std::vector<uint32_t>& pixels, int width = 320, int height = 200) {
    api().present(api().ctx, reinterpret_cast<const uint8_t*>(pixels.data()), width, height, width * 4);
  }
  TempFolder folder;
  std::string log = folder / "frames.log";
};

TEST_P(ShownFrames, OnlyAChangedPictureIsShownAgain) {
  std::unique_ptr<HostWindow> host;
  if (GetParam()) {
    host = std::make_unique<HostWindow>(WS_EX_LAYERED, WS_POPUP, 320, 200);
    host->Adopt(viewHwnd());
    ShowWindow(host->hwnd, SW_SHOWNOACTIVATE);
  }
  std::vector<uint32_t> a(320 * 200, 0xFF102030u), b(320 * 200, 0xFF405060u);
  std::vector<uint32_t> bLastPixel = b;
  bLastPixel.back() = 0xFF000000u;
  struct Step {
    const char* what;
    std::function<void()> act;
    size_t lines;
  } steps[] = {
      {"the first picture", [&] { Present(a); }, 1},
      {"the same picture twice", [&] { Present(a); Present(a); }, 1},
      {"another picture", [&] { Present(b); }, 2},
      {"only the last pixel differs", [&] { Present(bLastPixel); }, 3},
      {"and again", [&] { Present(bLastPixel); }, 3},
      {"a forced redraw shows even the same picture",
       [&] { QvViewControllerForceRedraw(controller); Present(bLastPixel); }, 4},
      {"after it, the same picture is skipped again", [&] { Present(bLastPixel); }, 4},
      {"back to the first", [&] { Present(a); }, 5},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(Lines().size(), step.lines) << step.what;
  }
  std::vector<std::string> lines = Lines();
  long long lastMs = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    unsigned long long count = 0;
    long long ms = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%llu %lld", &count, &ms), 2) << lines[i];
    EXPECT_EQ(count, i + 1);
    EXPECT_GE(ms, lastMs);
    lastMs = ms;
  }
}

TEST_P(ShownFrames, ANewSizeIsShownAndTheNextFrameCallbackRunsForASkippedPicture) {
  std::unique_ptr<HostWindow> host;
  if (GetParam()) {
    host = std::make_unique<HostWindow>(WS_EX_LAYERED, WS_POPUP, 320, 200);
    host->Adopt(viewHwnd());
    ShowWindow(host->hwnd, SW_SHOWNOACTIVATE);
  }
  std::vector<uint32_t> a(320 * 200, 0xFF102030u);
  Present(a);
  NextFrameCounter counter;
  QvEngineSetNextFrameCallback(engine(), &NextFrameCounter::Run, &counter, nullptr);
  Present(a);
  ASSERT_TRUE(PumpUntil([&] { return counter.runs == 1; })) << "the unchanged picture is still the next frame";
  EXPECT_EQ(Lines().size(), 1u);

  if (host) SetWindowPos(host->hwnd, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  MoveWindow(viewHwnd(), 0, 0, 200, 100, FALSE);
  ASSERT_EQ(probe().width, 200);
  std::vector<uint32_t> small(200 * 100, 0xFF102030u);
  Present(small, 200, 100);
  EXPECT_EQ(Lines().size(), 2u);
  Present(small, 200, 100);
  EXPECT_EQ(Lines().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(OnEitherWindow, ShownFrames, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Layered" : "Plain"; });

TEST_F(View, PresentsIntoThePlainWindow) {
  // A popup: Wine waits up to 2 s for a window manager when a framed window goes away.
  HostWindow host(0, WS_POPUP, 300, 200);
  host.Adopt(viewHwnd());
  ShowWindow(host.hwnd, SW_SHOWNORMAL);
  probe().fill = OwnColour(0xFF0080E0);
  api().schedule_frame(api().ctx);
  ASSERT_TRUE(PumpUntil([&] { return probe().presents == 1; }));
  EXPECT_EQ(WaitForScreenColour(viewHwnd(), 10, 10, AsColorRef(probe().fill)), "");
  // The next picture replaces it.
  probe().fill = OwnColour(0xFF003010);
  api().schedule_frame(api().ctx);
  EXPECT_EQ(WaitForScreenColour(viewHwnd(), 10, 10, AsColorRef(probe().fill)), "");
}

TEST_F(View, PresentsOnALayeredTopLevelWindowWithoutResizingIt) {
  // A layered window that still has its frame: the picture goes at the client offset.
  HostWindow host(WS_EX_LAYERED, WS_OVERLAPPEDWINDOW, 300, 200);
  host.Adopt(viewHwnd());
  RECT before;
  GetWindowRect(host.hwnd, &before);
  probe().fill = OwnColour(0xFF00C040);
  api().schedule_frame(api().ctx);
  ASSERT_TRUE(PumpUntil([&] { return probe().presents == 1; }));
  ShowWindow(host.hwnd, SW_SHOWNORMAL);
  EXPECT_EQ(WaitForScreenColour(viewHwnd(), 10, 10, AsColorRef(probe().fill)), "");
  // The far corner too: the picture sits at the client offset, not at the frame's corner.
  EXPECT_EQ(WaitForScreenColour(viewHwnd(), probe().width - 2, probe().height - 2, AsColorRef(probe().fill)), "");
  // A second picture goes through the same kept bitmaps and replaces the first.
  probe().fill = OwnColour(0xFF0050F0);
  api().schedule_frame(api().ctx);
  ASSERT_TRUE(PumpUntil([&] { return probe().presents == 2; }));
  EXPECT_EQ(WaitForScreenColour(viewHwnd(), 10, 10, AsColorRef(probe().fill)), "");
  EXPECT_EQ(WaitForScreenColour(viewHwnd(), probe().width - 2, probe().height - 2, AsColorRef(probe().fill)), "");
  // The window may have moved out of another's way, but its size is its own.
  RECT after;
  GetWindowRect(host.hwnd, &after);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
}

TEST_F(View, PointerEventsInPhysicalPixelsWithCapture) {
  HWND view = viewHwnd();
  SendMessageW(view, WM_MOUSEMOVE, 0, MAKELPARAM(12, 34));
  SendMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(13, 35));
  EXPECT_EQ(GetCapture(), view);
  SendMessageW(view, WM_LBUTTONUP, 0, MAKELPARAM(14, 36));
  EXPECT_EQ(GetCapture(), nullptr);
  SendMessageW(view, WM_MOUSELEAVE, 0, 0);
  ASSERT_EQ(probe().pointerCount, 4);
  const int kinds[] = {QV_POINTER_MOVE, QV_POINTER_DOWN, QV_POINTER_UP, QV_POINTER_LEAVE};
  const double xs[] = {12, 13, 14, 14};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(probe().pointer[i].kind, kinds[i]);
    EXPECT_DOUBLE_EQ(probe().pointer[i].x, xs[i]);
  }
  EXPECT_DOUBLE_EQ(probe().pointer[2].y, 36);
}

TEST_F(View, CursorFollowsSetCursor) {
  HWND view = viewHwnd();
  for (auto [cursor, id] : {std::pair{QV_CURSOR_HAND, IDC_HAND}, std::pair{QV_CURSOR_ARROW, IDC_ARROW}}) {
    api().set_cursor(api().ctx, cursor);
    EXPECT_EQ(SendMessageW(view, WM_SETCURSOR, reinterpret_cast<WPARAM>(view), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              TRUE);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, id));
  }
}

TEST_F(View, TopLevelMessagesGoToTheFirstDelegateThatHandlesThem) {
  QvRegistrar* registrar = QvEngineGetRegistrarForPlugin(engine(), "Delegates");
  LRESULT result = 7;
  EXPECT_EQ(QvViewControllerHandleTopLevelWindowProc(controller, nullptr, WM_USER, 0, 0, &result), 0);
  EXPECT_EQ(result, 7);

  struct Seen {
    std::vector<int> order;
  } seen;
  struct Delegate {
    Seen* seen;
    int id;
    bool handles;
  } passes{&seen, 1, false}, handles{&seen, 2, true}, never{&seen, 3, true};
  auto fn = [](void* user, HWND, UINT message, WPARAM wparam, LPARAM, LRESULT* out) -> int {
    auto* d = static_cast<Delegate*>(user);
    d->seen->order.push_back(d->id);
    if (!d->handles || message != WM_USER) return 0;
    *out = static_cast<LRESULT>(wparam) * 2;
    return 1;
  };
  QvRegistrarAddWindowProcDelegate(registrar, fn, &passes);
  QvRegistrarAddWindowProcDelegate(registrar, fn, &handles);
  QvRegistrarAddWindowProcDelegate(registrar, fn, &never);
  EXPECT_EQ(QvViewControllerHandleTopLevelWindowProc(controller, nullptr, WM_USER, 21, 0, &result), 1);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(seen.order, (std::vector<int>{1, 2}));
  // Not handled by anyone: all are asked.
  seen.order.clear();
  EXPECT_EQ(QvViewControllerHandleTopLevelWindowProc(controller, nullptr, WM_USER + 1, 0, 0, &result), 0);
  EXPECT_EQ(seen.order, (std::vector<int>{1, 2, 3}));
}

TEST_F(View, ReleasingTheControllerEndsTheViewAndTheEngine) {
  HWND view = viewHwnd();
  const QvEngineApi* a = &api();
  Release();
  EXPECT_FALSE(IsWindow(view));
  int frames = probe().frames;
  a->schedule_frame(a->ctx);
  uint32_t pixel = 0;
  a->present(a->ctx, reinterpret_cast<const uint8_t*>(&pixel), 1, 1, 4);
  PumpFor(60);
  EXPECT_EQ(probe().frames, frames);
}

}  // namespace
}  // namespace qv::test
