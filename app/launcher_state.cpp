// The state object's life cycle, the running poll (every 2 seconds, while no update
// runs, ask whether the companion program runs and rebuild only when that changed), and
// the members that hand a single step to the services: the companion's process control
// and the package installer.
//
// Operations hold `this` across their waits. The launcher never takes its screen down
// while it runs; a host that does (tests) keeps the object until they have ended, and
// they find the screen no longer shown.
#include "launcher_state.h"

#include <utility>

#include "package_installer.h"

namespace quorvi {

LauncherScreenState::~LauncherScreenState() = default;

void LauncherScreenState::initState() {
  // Tasks start eagerly: the check runs to its first wait before the poll is started.
  qv::spawn(_checkVersion());
  _startRunningPoll();
}

void LauncherScreenState::dispose() {
  if (_runningPoll) _runningPoll->cancel();
}

void LauncherScreenState::_startRunningPoll() {
  if (_runningPoll) _runningPoll->cancel();
  // Ticks do not wait for each other: a running test slower than the period overlaps the
  // next tick, and whichever test completes last decides the value.
  _runningPoll = std::make_unique<qv::PeriodicTimer>(2000, [this] { qv::spawn(_pollTick()); });
}

qv::Task<void> LauncherScreenState::_pollTick() {
  if (_updateInProgress || !mounted()) co_return;
  auto testing = _isPetRunning();
  const bool running = co_await testing;
  // An update that began meanwhile does not stop this result; a taken-down screen does.
  if (mounted() && running != _companionRunning) setState([this, running] { _companionRunning = running; });
}

qv::Task<std::optional<std::string>> LauncherScreenState::_findWinPetExe() { return services_.findCompanion(); }

qv::Task<bool> LauncherScreenState::_isPetInstalled() {
  auto searching = _findWinPetExe();
  co_return (co_await searching).has_value();
}

qv::Task<bool> LauncherScreenState::_isPetRunning() { return services_.isCompanionRunning(); }

qv::Task<void> LauncherScreenState::_killPetApp() { return services_.stopCompanion(); }

qv::Task<void> LauncherScreenState::_installWindows(std::string archivePath, std::string version) {
  return services_.installPackage(std::move(archivePath), std::move(version));
}

qv::Task<void> LauncherScreenState::_moveAsideWithRetry(std::string folder, std::string aside) {
  return moveAsideWithRetry(std::move(folder), std::move(aside));
}

}  // namespace quorvi
