// The state object of the launcher's one screen. Every operation of the launcher is a
// member of LauncherScreenState and runs on the one event loop; private members keep
// their leading underscore. The members decide and keep the fields; what they do outside
// the process goes through the LauncherServices they were given (the real ones unless a
// test hands in others).
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "launcher_services.h"
#include "launcher_texts.h"
#include "qv/task.h"
#include "qv/ui_state.h"

namespace quorvi {

class LauncherScreenState : public qv::ui::StateBase {
 public:
  // Which operation the main button calls.
  enum class Action { None, OpenLauncherDownload, StartUpdate, LaunchPetApp };

  explicit LauncherScreenState(LauncherServices& services = realLauncherServices()) : services_(services) {}
  ~LauncherScreenState() override;

  void initState() override;
  void dispose() override;
  qv::ui::WidgetRef build() const override;

  // Values derived from the fields at each build.
  bool highlight() const;
  Action buttonAction() const;
  bool showReinstallLink() const;

  // Launcher state, in the documented order, with the defaults of state creation.
  std::string _installedVersion = kDefaultVersion;
  std::string _newestVersion = kDefaultVersion;
  std::string _packageUrl;
  bool _checkingVersion = true;
  bool _updateInProgress = false;
  bool _updateAvailable = false;
  bool _installMissing = false;
  bool _companionRunning = false;
  double _updateProgress = 0.0;
  std::string _statusText = status::kConnecting;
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
  // file is only read) as the given version.
  qv::Task<void> _installWindows(std::string archivePath, std::string version);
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

 private:
  // The version check's reading and deciding, before its closing steps.
  qv::Task<void> _decideOffer();

  LauncherServices& services_;
};

}  // namespace quorvi
