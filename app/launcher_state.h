// The launcher's one screen and its state object. Every operation of the launcher is a
// method of LauncherScreenState and runs on the one event loop; private members keep
// their leading underscore.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/task.h"
#include "qv/ui_state.h"

namespace qv::ui {
struct AppShell;
}

namespace quorvi {

// The companion program's image name and its install folder name.
inline constexpr const char* kPetExeName = "plimsy.exe";

// The install folder: %LOCALAPPDATA% followed by "\Plimsy", computed on every call.
std::string winInstallDir();

// Compares the first three numeric components of two version texts: -1, 0 or 1.
int compareVersion(const std::string& a, const std::string& b);

// A failure on the update path that carries the complete user-facing message.
class UpdateError : public std::runtime_error {
 public:
  explicit UpdateError(std::string message)
      : std::runtime_error(message), userMessage(std::move(message)) {}
  const std::string userMessage;
};

class LauncherScreenState;

// The launcher's one screen: its state creation makes a new LauncherScreenState.
class LauncherScreen {
 public:
  std::unique_ptr<LauncherScreenState> createState() const;
};

// The app root: the application shell with one transparent page whose body is the screen.
// Mounted with qv::ui::runApp(LauncherApp{}) (qv/ui/app_shell.h).
class LauncherApp {
 public:
  LauncherScreen home() const { return {}; }
  qv::ui::AppShell build() const;
};

class LauncherScreenState : public qv::ui::StateBase {
 public:
  // Which operation the main button calls.
  enum class Action { None, OpenLauncherDownload, StartUpdate, LaunchPetApp };

  LauncherScreenState() = default;
  ~LauncherScreenState() override;

  void initState() override;
  void dispose() override;
  qv::ui::WidgetRef build() const override;

  // Values derived from the fields at each build.
  bool highlight() const;
  Action buttonAction() const;
  bool showReinstallLink() const;

  // Launcher state, in the documented order, with the defaults of state creation.
  std::string _installedVersion = "1.0.0";
  std::string _newestVersion = "1.0.0";
  std::string _packageUrl;
  bool _checkingVersion = true;
  bool _updateInProgress = false;
  bool _updateAvailable = false;
  bool _installMissing = false;
  bool _companionRunning = false;
  double _updateProgress = 0.0;
  std::string _statusText = "서버 연결 확인 중...";
  std::unique_ptr<qv::PeriodicTimer> _runningPoll;
  bool _launcherTooOld = false;
  std::string _launcherPageUrl;

  // Running poll.
  void _startRunningPoll();
  qv::Task<void> _pollTick();

  // Companion process control.
  qv::Task<std::optional<std::string>> _findWinPetExe();
  qv::Task<bool> _isPetInstalled();
  qv::Task<bool> _isPetRunning();
  qv::Task<void> _killPetApp();

  // Version check.
  qv::Task<void> _checkVersion();

  // Package installer: installs the ZIP archive stored in the file at archivePath (the
  // file is only read).
  qv::Task<void> _installWindows(std::string archivePath);
  qv::Task<void> _moveAsideWithRetry(std::string folder, std::string aside);

  // Update flow.
  qv::Task<void> _startUpdate();
  void _failUpdate(const std::string& message);
  void _reinstall();

  // Companion launch and launcher page.
  qv::Task<void> _launchPetApp();
  qv::Task<void> _openLauncherDownload();

  // Controls: what a press of each control does.
  void onMainButton();
  void onReinstallLink();
  void onCloseButton();
  void onTitleDragStart();
};

// The snapshot's start-up: shapes the window, then mounts the app root.
qv::Task<void> main();

}  // namespace quorvi
