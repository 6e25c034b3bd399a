// Tasks are created as named locals and then awaited: GCC 12 destroys some temporaries
// of a co_await expression wrongly (a callable that owns memory, for one).
#include "launcher_services.h"

#include <utility>

#include "cloud_settings.h"
#include "companion.h"
#include "install_folders.h"
#include "launcher_texts.h"
#include "package_installer.h"
#include "qv/appinfo.h"
#include "qv/loop.h"
#include "qv/prefs.h"
#include "web_page.h"

namespace quorvi {
namespace {

// The config document is read from this collection and document pair by readConfigDocument.
constexpr const char* kConfigCollection = "app_config";
constexpr const char* kConfigDocument = "desktop";

// Most members pass the call straight to the module that does the work. Only recoverInstall and
// the three preference and version members await steps of their own, each task held in a named
// local first.
class RealLauncherServices final : public LauncherServices {
 public:
  qv::Task<std::optional<std::string>> findCompanion() override { return companion::findExecutable(); }
  qv::Task<bool> isCompanionRunning() override { return companion::isRunning(); }
  qv::Task<void> stopCompanion() override { return companion::stop(); }
  qv::Task<void> startCompanion(std::string executable) override { return companion::start(std::move(executable)); }

  qv::Task<void> installPackage(std::string archivePath, std::string version) override {
    // The install goes into winInstallDir(), the same folder that recoverInstall repairs.
    return quorvi::installPackage(std::move(archivePath), winInstallDir(), std::move(version));
  }

  // Every exception from recovery or the preference write is caught and only logged, so awaiting
  // this task never rethrows.
  qv::Task<void> recoverInstall() override {
    std::string failure;
    try {
      auto recovering = recoverInstallFolders(winInstallDir(), true);
      const std::optional<std::string> marked = co_await recovering;
      if (marked) {
        // The files moved in, and the process ended before the record followed them (or
        // its write failed): the files' own version is the one that counts.
        auto opening = qv::prefs::Preferences::instance();
        qv::prefs::Preferences* prefs = co_await opening;
        // The record is written only when it differs from the marker or is missing. For example, a
        // stored "1.0.0" with a marker of "1.2.0" stores "1.2.0", while equal values skip the
        // write.
        if (prefs->getString(kInstalledVersionKey) != marked) {
          auto storing = prefs->setString(kInstalledVersionKey, *marked);
          co_await storing;
        }
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (!failure.empty()) qv::loop().debugLine("설치 폴더 복구 실패: " + failure);
  }

  // The document store settings are applied only after initializeDefaultApp has completed.
  qv::Task<void> connectConfigStore() override {
    const qv::cloud::Options options = cloudOptions();
    auto initializing = qv::cloud::initializeDefaultApp(options);
    co_await initializing;
    qv::cloud::setDocumentStoreSettings(false);
  }
  qv::Task<qv::cloud::DocumentSnapshot> readConfigDocument() override {
    return qv::cloud::getDocument(kConfigCollection, kConfigDocument);
  }
  qv::Task<void> releaseConfigStore() override { return qv::cloud::terminateDocumentStore(); }

  qv::Task<std::optional<std::string>> storedVersion() override {
    auto opening = qv::prefs::Preferences::instance();
    qv::prefs::Preferences* prefs = co_await opening;
    // Returns an empty optional when no version is stored; this member applies no default.
    co_return prefs->getString(kInstalledVersionKey);
  }
  qv::Task<void> storeVersion(std::string version) override {
    auto opening = qv::prefs::Preferences::instance();
    qv::prefs::Preferences* prefs = co_await opening;
    auto storing = prefs->setString(kInstalledVersionKey, std::move(version));
    co_await storing;
  }

  qv::Task<std::string> launcherVersion() override {
    auto reading = qv::appinfo::read();
    const qv::appinfo::AppInfo self = co_await reading;
    // Only the version string is returned; the rest of the app info is dropped.
    co_return self.version();
  }

  qv::Task<void> openPage(std::string address) override { return openWebPage(std::move(address)); }
};

}  // namespace

LauncherServices& realLauncherServices() {
  // A function-local static is created on the first call, shared by every caller, and kept until
  // the program exits. This lets references handed to state objects stay valid.
  static RealLauncherServices services;
  return services;
}

}  // namespace quorvi
