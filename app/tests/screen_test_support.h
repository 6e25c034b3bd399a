// Shared by the screen's tests: the operations that the card's controls start, as
// recording stand-ins (the screen is tested on its own; the operations have their own
// tests), and the card's phases as field settings.
//
// Include from exactly one source file of a test program.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "launcher_state.h"
#include "qv/ui/text.h"
#include "screen_test_paths.h"

namespace quorvi {

// Which operations were started, in order.
inline std::vector<std::string>& startedOperations() {
  static std::vector<std::string> log;
  return log;
}

LauncherScreenState::~LauncherScreenState() = default;
void LauncherScreenState::initState() { startedOperations().push_back("initState"); }
void LauncherScreenState::dispose() { startedOperations().push_back("dispose"); }
qv::Task<void> LauncherScreenState::_startUpdate() {
  startedOperations().push_back("_startUpdate");
  co_return;
}
qv::Task<void> LauncherScreenState::_launchPetApp() {
  startedOperations().push_back("_launchPetApp");
  co_return;
}
qv::Task<void> LauncherScreenState::_openLauncherDownload() {
  startedOperations().push_back("_openLauncherDownload");
  co_return;
}
void LauncherScreenState::_reinstall() { startedOperations().push_back("_reinstall"); }

// The phases of the card, as the launcher's operations leave the fields.
struct Phase {
  const char* name;
  std::function<void(LauncherScreenState&)> apply;
};

inline void updateOffered(LauncherScreenState& s) {
  s._checkingVersion = false;
  s._installedVersion = "1.1.0";
  s._newestVersion = "1.2.0";
  s._packageUrl = "https://downloads.example/plimsy-1.2.0.zip";
  s._updateAvailable = true;
  s._statusText = "새로운 v1.2.0 버전이 있어요!";
}

inline void upToDate(LauncherScreenState& s) {
  s._checkingVersion = false;
  s._installedVersion = "1.2.0";
  s._newestVersion = "1.2.0";
  s._statusText = "최신 버전을 사용 중입니다!";
}

inline const std::vector<Phase>& cardPhases() {
  static const std::vector<Phase> phases{
      {"checking", [](LauncherScreenState&) {}},
      {"launcher_too_old",
       [](LauncherScreenState& s) {
         s._checkingVersion = false;
         s._launcherTooOld = true;
         s._statusText = "새 런처가 나왔어요. 새로 받아주세요";
       }},
      {"install_offered",
       [](LauncherScreenState& s) {
         s._checkingVersion = false;
         s._newestVersion = "1.2.0";
         s._packageUrl = "https://downloads.example/plimsy-1.2.0.zip";
         s._updateAvailable = true;
         s._installMissing = true;
         s._statusText = "차루네를 설치해야 해요!";
       }},
      {"update_offered", updateOffered},
      {"nothing_offered", upToDate},
      {"nothing_offered_reinstall",
       [](LauncherScreenState& s) {
         upToDate(s);
         s._packageUrl = "https://downloads.example/plimsy-1.2.0.zip";
       }},
      {"running",
       [](LauncherScreenState& s) {
         upToDate(s);
         s._packageUrl = "https://downloads.example/plimsy-1.2.0.zip";
         s._companionRunning = true;
       }},
      {"running_update_offered",
       [](LauncherScreenState& s) {
         updateOffered(s);
         s._companionRunning = true;
       }},
      {"update_running",
       [](LauncherScreenState& s) {
         updateOffered(s);
         s._updateInProgress = true;
         s._updateProgress = 0.42;
       }},
      {"update_finished",
       [](LauncherScreenState& s) {
         updateOffered(s);
         s._installedVersion = "1.2.0";
         s._updateAvailable = false;
         s._updateProgress = 1.0;
         s._statusText = "업데이트가 완료되었어요!";
       }},
      {"long_version",  // versions too long for the row and the button: cut with "…"
       [](LauncherScreenState& s) {
         updateOffered(s);
         s._installedVersion = "1.9.30+build.20240501";
         s._newestVersion = "1.10.12+build.20240611";
         s._statusText = "기존 파일을 지우지 못했어요. 차루를 끄고 다시 시도해주세요";
       }},
      {"update_failed",
       [](LauncherScreenState& s) {
         updateOffered(s);
         s._updateProgress = 0.7;
         s._statusText = "업데이트에 실패했어요. 다시 시도해주세요";
       }},
  };
  return phases;
}

inline void useTestAssets() { qv::ui::setAssetsDir(QV_TEST_ASSETS_DIR); }

}  // namespace quorvi
