// Benchmark, run by hand through bench/frames.sh: what one frame of the 300 x 195 card
// costs under Wine, on each side of present().
//   paint:   the card built and painted in the update phase (ScreenHost::drawFrame),
//            once after a mark that changes the progress and once after a mark that
//            changes nothing visible;
//   present: the engine's present() of that picture onto a shown layered top-level
//            window, for a picture that changes every frame and for the same picture again.
// Prints milliseconds per frame; asserts nothing.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "qv/engine_test_support.h"
#include "qv/test_loop.h"
#include "qv/ui/screen_host.h"
#include "screen_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double msPer(Clock::time_point start, int n) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n;
}

constexpr int kWidth = 300, kHeight = 195, kRounds = 300;

// The card in the middle of a download, painted at device pixel ratio 1.
std::vector<qv::ui::Canvas> paintCard() {
  qv::VirtualLoop loop;
  loop.echoDebugLines = false;
  qv::ui::setAssetsDir(QV_TEST_ASSETS_DIR);
  qv::ui::ScreenHost host([] {
    auto s = quorvi::heldState();
    quorvi::updateOffered(*s);
    s->_updateInProgress = true;
    return s;
  });
  host.setViewport(kWidth, kHeight, 1.0);
  host.mount();
  auto& state = *static_cast<quorvi::LauncherScreenState*>(host.state());
  host.drawFrame(0);

  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    state.setState([&] { state._updateProgress = (i % 200) / 200.0; });
    host.drawFrame(i * 16);
  }
  std::printf("paint, progress changed:        %6.3f ms a frame\n", msPer(start, kRounds));
  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    state.setState([] {});
    host.drawFrame(i * 16);
  }
  std::printf("paint, mark that changes nothing: %4.3f ms a frame\n", msPer(start, kRounds));

  std::vector<qv::ui::Canvas> pictures;
  for (double p : {0.25, 0.75}) {
    state.setState([&] { state._updateProgress = p; });
    pictures.push_back(host.drawFrame(0));
  }
  return pictures;
}

void presentCard(const std::vector<qv::ui::Canvas>& pictures) {
  qv::test::Snapshot snapshot;
  snapshot.reset();
  snapshot.probe()->presentOnFrame = 0;
  QvProjectDesc desc{L"data\\assets", L"", qv::test::kTestSnapshotName, nullptr, 0, nullptr, {}, 0};
  QvViewController* controller = QvViewControllerCreate(kWidth, kHeight, &desc);
  HWND view = QvViewGetHwnd(QvViewControllerGetView(controller));
  const QvEngineApi* api = snapshot.probe()->api;
  if (!view || !api) {
    std::puts("no engine");
    return;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QvFrameCostHost";
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(WS_EX_LAYERED, wc.lpszClassName, L"frame cost", WS_POPUP, 60, 60, kWidth, kHeight,
                             nullptr, nullptr, wc.hInstance, nullptr);
  SetParent(view, top);
  MoveWindow(view, 0, 0, kWidth, kHeight, FALSE);
  auto present = [&](const qv::ui::Canvas& c) { api->present(api->ctx, c.bgra(), c.width(), c.height(), c.stride()); };
  present(pictures[0]);
  ShowWindow(top, SW_SHOWNOACTIVATE);
  qv::test::PumpFor(300);

  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) present(pictures[i % 2]);
  std::printf("present, picture changed:       %6.3f ms a frame\n", msPer(start, kRounds));
  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) present(pictures[0]);
  std::printf("present, same picture again:    %6.3f ms a frame\n", msPer(start, kRounds));
  QvViewControllerDestroy(controller);
  DestroyWindow(top);
}

}  // namespace

int main() {
  presentCard(paintCard());
  return 0;
}
