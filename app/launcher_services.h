// Everything the launcher's operations reach outside the process for, as one interface:
// the companion program, the package installer and the install folder's recovery, the configuration document and the
// stored version, the launcher's own version, and the system's URL handler. The state
// object calls these and keeps the decisions; a test hands it a stand-in to see which
// operations start without touching the machine.
//
// All calls are made on the loop's thread. The object outlives every state object that
// uses it.
#pragma once
#include <optional>
#include <string>

#include "qv/cloud_client.h"
#include "qv/task.h"

namespace quorvi {

class LauncherServices {
 public:
  virtual ~LauncherServices() = default;

  // The companion program (companion.h).
  virtual qv::Task<std::optional<std::string>> findCompanion() = 0;
  virtual qv::Task<bool> isCompanionRunning() = 0;
  virtual qv::Task<void> stopCompanion() = 0;
  virtual qv::Task<void> startCompanion(std::string executable) = 0;

  // Installs the ZIP archive stored in the file at archivePath into the install folder as
  // the given version (package_installer.h).
  virtual qv::Task<void> installPackage(std::string archivePath, std::string version) = 0;

  // Brings the install folder back to one whole install whose recorded version is that
  // of its files, and clears what an interrupted or failed install left beside it
  // (install_folders.h); the package file too, so it must not be called while an update
  // runs its download or install. Never throws: what it cannot do goes to the debug
  // console, and leaves the folders as the installer's own recovery will find them.
  virtual qv::Task<void> recoverInstall() = 0;

  // The configuration document in the cloud document store: connect to the store with
  // the build's cloud settings, read the document, release the store.
  virtual qv::Task<void> connectConfigStore() = 0;
  virtual qv::Task<qv::cloud::DocumentSnapshot> readConfigDocument() = 0;
  virtual qv::Task<void> releaseConfigStore() = 0;

  // The installed companion version as the preferences record it (nothing when none is
  // stored), and recording a new one; a failed write throws. recoverInstall() makes the
  // record agree with the install folder's own marker.
  virtual qv::Task<std::optional<std::string>> storedVersion() = 0;
  virtual qv::Task<void> storeVersion(std::string version) = 0;

  // The launcher's own version, from its version block.
  virtual qv::Task<std::string> launcherVersion() = 0;

  // Opens a web page with the system's URL handler (web_page.h); throws when the address
  // is refused or the handler cannot be started.
  virtual qv::Task<void> openPage(std::string address) = 0;
};

// The real ones: this machine, this process's cloud app and preferences.
LauncherServices& realLauncherServices();

}  // namespace quorvi
