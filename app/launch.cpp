// The main button's two actions that reach outside the launcher: start the installed
// companion program (and end the launcher once it runs), and open the page of a newer
// launcher with the system's URL handler.
//
// Tasks are created as named locals and then awaited: GCC 12 destroys some temporaries
// of a co_await expression wrongly (a callable that owns memory, for one).
#include <set>
#include <string>
#include <vector>

#include "launcher_state.h"
#include "launcher_texts.h"
#include "qv/loop.h"

namespace quorvi {
namespace {

// A launch waits up to 2 s (the running tests and 1.5 s for the companion) while the
// main button stays enabled. A press in that time is ignored rather than starting a
// second companion; once the launch has ended, a press starts a new one.
std::set<const LauncherScreenState*>& launchesUnderWay() {
  static std::set<const LauncherScreenState*> launches;
  return launches;
}

class LaunchUnderWay {
 public:
  explicit LaunchUnderWay(const LauncherScreenState* s) : s_(s) { launchesUnderWay().insert(s); }
  ~LaunchUnderWay() { launchesUnderWay().erase(s_); }
  LaunchUnderWay(const LaunchUnderWay&) = delete;
  LaunchUnderWay& operator=(const LaunchUnderWay&) = delete;

 private:
  const LauncherScreenState* s_;
};

}  // namespace

qv::Task<void> LauncherScreenState::_launchPetApp() {
  if (launchesUnderWay().count(this)) co_return;
  LaunchUnderWay underWay(this);

  auto before = _isPetRunning();
  if (co_await before) {
    setState([this] { _statusText = status::kAlreadyRunning; });
    co_await qv::delay(600);
    qv::loop().exitProcess(0);
  }

  // Release the document store before the companion starts. There may be no default app
  // (the version check failed before creating it), or the release may fail: neither
  // stops the launch.
  try {
    auto releasing = services_.releaseConfigStore();
    co_await releasing;
  } catch (...) {
  }

  std::optional<std::string> exe;
  std::optional<std::string> failure;
  try {
    auto searching = _findWinPetExe();
    exe = co_await searching;
    if (exe) {
      // No arguments, its own folder as working folder, detached: it outlives us.
      auto starting = services_.startCompanion(*exe);
      co_await starting;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    qv::loop().debugLine("펫 실행 실패: " + *failure);
    setState([this] { _statusText = status::kLaunchFailed; });
    co_return;
  }
  if (!exe) {
    setState([this] { _statusText = status::kExecutableMissing; });
    co_return;
  }

  co_await qv::delay(1500);
  auto after = _isPetRunning();
  if (!co_await after) {
    setState([this] { _statusText = status::kExitedAtOnce; });
    co_return;
  }
  qv::loop().exitProcess(0);
}

qv::Task<void> LauncherScreenState::_openLauncherDownload() {
  if (_launcherPageUrl.empty()) {
    setState([this] { _statusText = status::kNoLauncherPage; });
    co_return;
  }
  // Only a web address is handed on (web_page.h); any other is refused like a failed
  // start of the handler.
  std::optional<std::string> failure;
  try {
    auto opening = services_.openPage(_launcherPageUrl);
    co_await opening;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) qv::loop().debugLine("런처 다운로드 페이지 열기 실패: " + *failure);
}

}  // namespace quorvi
