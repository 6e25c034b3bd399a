// Start-up: turns the host's top-level window into the launcher's card window, then
// mounts the app root. startLauncher() awaits the window's shaping step by step; the
// ready-to-show steps are started at the end of the shaping and run on their own,
// nothing awaits them, so they interleave with the mounting and the first builds.
//
// startLauncher() creates its tasks as named locals and then awaits them: GCC 12
// destroys some temporaries of a co_await expression wrongly (a callable that owns
// memory, for one, such as the std::function made from &readyToShow). readyToShow() awaits its calls
// directly: they take plain values only, so their temporaries own no memory.
#include "startup.h"

#include <string>

#include "launcher_app.h"
#include "launcher_texts.h"
#include "qv/appinfo.h"
#include "qv/loop.h"
#include "qv/ui/app_shell.h"
#include "qv/window_manager_client.h"

namespace quorvi {
namespace {

constexpr uint32_t kTransparent = 0x00000000;  // alpha, red, green and blue all 0

qv::wm::WindowOptions cardWindowOptions() {
  qv::wm::WindowOptions options;
  options.titleBarStyle = qv::wm::TitleBarStyle::Hidden;
  options.windowButtonVisibility = true;
  options.size = qv::wm::Size{kCardWidth, kCardHeight};
  options.center = true;
  options.alwaysOnTop = true;
  options.backgroundColor = kTransparent;
  options.skipTaskbar = false;
  options.title = kLauncherTitle;
  return options;
}

// Nothing waits for it; a failing step skips the steps after it.
qv::Task<void> readyToShow() {
  co_await qv::wm::setAsFrameless();
  co_await qv::wm::setHasShadow(false);
  co_await qv::wm::setBackgroundColor(kTransparent);
  co_await qv::wm::show();  // restores a minimised window first, then shows it activated
  co_await qv::wm::focus();
}

}  // namespace

qv::Task<void> startLauncher() {
  // The framework needs no set-up of its own before plugin calls, timers and mounting:
  // it is ready once the entry has bound it to the engine's loop.
  std::string failure;
  try {
    auto initializing = qv::wm::ensureInitialized();
    co_await initializing;
    try {
      // Read only to learn early that the version block is broken; nothing is registered.
      auto reading = qv::appinfo::read();
      co_await reading;
    } catch (const std::exception& e) {
      qv::loop().debugLine(std::string("자동 시작 셋업 실패: ") + e.what());
    }
    const qv::wm::WindowOptions options = cardWindowOptions();
    auto shaping = qv::wm::waitUntilReadyToShow(options, &readyToShow);
    co_await shaping;
    qv::ui::runApp(LauncherApp{});
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  // A start-up that cannot shape or mount the window would leave a process that nobody
  // sees and nobody can close: it ends here instead.
  qv::loop().debugLine("시작 실패: " + failure);
  qv::loop().exitProcess(1);
}

}  // namespace quorvi
