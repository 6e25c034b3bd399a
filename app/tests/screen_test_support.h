// Shared by the screen's tests: services that record which of them the launcher's
// operations call and then hold every call unanswered (the screen is tested on its own;
// the operations have their own tests, on real processes, files and servers), and the
// card's phases as field settings.
#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "launcher_app.h"
#include "launcher_services.h"
#include "launcher_state.h"
#include "qv/ui/text.h"
#include "screen_test_paths.h"

namespace quorvi {

// The services called, in order, with their argument when they take one ("openPage
// https://...").
inline std::vector<std::string>& startedOperations() {
  static std::vector<std::string> log;
  return log;
}

// Every call is logged and then never answered: the operation that made it stays at that
// step and changes no more fields, as if the machine were slow. A held operation is never
// resumed, so it may outlive its state object.
class HeldServices final : public LauncherServices {
 public:
  qv::Task<std::optional<std::string>> findCompanion() override { return hold<std::optional<std::string>>("findCompanion"); }
  qv::Task<bool> isCompanionRunning() override { return hold<bool>("isCompanionRunning"); }
  qv::Task<void> stopCompanion() override { return holdVoid("stopCompanion"); }
  qv::Task<void> startCompanion(std::string executable) override { return holdVoid("startCompanion " + executable); }
  qv::Task<void> installPackage(std::string archivePath, std::string version) override {
    return holdVoid("installPackage " + archivePath + " " + version);
  }
  qv::Task<void> recoverInstall() override { return holdVoid("recoverInstall"); }
  qv::Task<void> connectConfigStore() override { return holdVoid("connectConfigStore"); }
  qv::Task<qv::cloud::DocumentSnapshot> readConfigDocument() override {
    return hold<qv::cloud::DocumentSnapshot>("readConfigDocument");
  }
  qv::Task<void> releaseConfigStore() override { return holdVoid("releaseConfigStore"); }
  qv::Task<std::optional<std::string>> storedVersion() override { return hold<std::optional<std::string>>("storedVersion"); }
  qv::Task<void> storeVersion(std::string version) override { return holdVoid("storeVersion " + version); }
  qv::Task<std::string> launcherVersion() override { return hold<std::string>("launcherVersion"); }
  qv::Task<void> openPage(std::string address) override { return holdVoid("openPage " + address); }

 private:
  static void never(std::function<void(int)>) {}
  template <class T>
  static qv::Task<T> hold(std::string call) {
    startedOperations().push_back(std::move(call));
    co_await qv::Completion<int>(&never);
    throw std::logic_error("a held call was answered");
  }
  static qv::Task<void> holdVoid(std::string call) {
    startedOperations().push_back(std::move(call));
    co_await qv::Completion<int>(&never);
  }
};

inline HeldServices& heldServices() {
  static HeldServices services;
  return services;
}

// A state object on the held services, as the screen's state creation makes it.
inline std::unique_ptr<LauncherScreenState> heldState() { return std::make_unique<LauncherScreenState>(heldServices()); }

// The app root on the held services.
inline LauncherApp heldApp() { return LauncherApp{&heldServices()}; }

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
