// The version check: once per start, bring the install folder back to a whole install if
// the last run was cut short, then decide from the cloud configuration document, the
// stored companion version, the launcher's own version and the install folder which
// action the launcher offers. Every failure ends in the offline outcome; the running
// test and the one rebuild close every path.
//
// Tasks are created as named locals and then awaited: GCC 12 destroys some temporaries
// of a co_await expression wrongly (a callable that owns memory, for one).
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "compare_version.h"
#include "launcher_state.h"
#include "launcher_texts.h"
#include "qv/cloud_client.h"
#include "qv/loop.h"

namespace quorvi {
namespace {

using Fields = std::map<std::string, qv::cloud::FieldValue>;

// An optional text field: absent and null give nothing; any other type fails the check.
std::optional<std::string> textField(const Fields& fields, const std::string& name) {
  auto it = fields.find(name);
  if (it == fields.end() || it->second.kind == qv::cloud::FieldValue::Kind::Null) return std::nullopt;
  if (it->second.kind != qv::cloud::FieldValue::Kind::String)
    throw std::runtime_error("the field " + name + " holds " + it->second.typeName + ", not a text");
  return it->second.text;
}

}  // namespace

// The check itself: reads the stored installed version and the cloud document and sets
// the version fields and the status text. Returning early still lets _checkVersion() run
// its closing steps (the running test and the rebuild); a throw is a failure of the
// check.
qv::Task<void> LauncherScreenState::_decideOffer() {
  // Before anything is read: an install cut short by the end of the last run is brought
  // back to one whole install, and its recorded version to that of its files.
  auto recovering = services_.recoverInstall();
  co_await recovering;

  auto connecting = services_.connectConfigStore();
  co_await connecting;

  auto recalling = services_.storedVersion();
  _installedVersion = (co_await recalling).value_or(kDefaultVersion);

  auto reading = services_.readConfigDocument();
  const qv::cloud::DocumentSnapshot document = co_await reading;
  if (!document.exists) {
    _statusText = status::kNoDocument;
    co_return;
  }

  const Fields& fields = document.fields;
  const auto lowestLauncher = textField(fields, "min_launcher_version");
  _launcherPageUrl = textField(fields, "launcher_download_url").value_or("");

  if (lowestLauncher && !lowestLauncher->empty()) {
    auto identifying = services_.launcherVersion();
    const std::string self = co_await identifying;
    if (compareVersion(self, *lowestLauncher) < 0) {
      _launcherTooOld = true;
      _statusText = status::kLauncherTooOld;
      co_return;
    }
  }

  _newestVersion = textField(fields, "latest_version").value_or(_installedVersion);
  _packageUrl = textField(fields, "download_url_win").value_or("");

  auto searching = _isPetInstalled();
  const bool installed = co_await searching;
  if (!installed && _packageUrl.empty()) {
    _statusText = status::kNoPackageForThisSystem;
  } else if (!installed) {
    _updateAvailable = true;
    _installMissing = true;
    _statusText = status::kInstallNeeded;
  } else if (_newestVersion == _installedVersion) {
    // Plain text equality: 1.0 against 1.0.0, or an older version, is an update.
    _updateAvailable = false;
    _statusText = status::kUpToDate;
  } else if (_packageUrl.empty()) {
    _updateAvailable = false;
    _statusText = status::kUpToDate;
  } else {
    _updateAvailable = true;
    _statusText = status::updateOffered(_newestVersion);
  }
}

qv::Task<void> LauncherScreenState::_checkVersion() {
  std::optional<std::string> failure;
  try {
    auto deciding = _decideOffer();
    co_await deciding;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    qv::loop().debugLine("버전 확인 실패: " + *failure);
    _statusText = status::kOffline;
  }

  // The running test runs even when the screen has gone; only the rebuild depends on it.
  auto testing = _isPetRunning();
  _companionRunning = co_await testing;
  if (mounted()) setState([this] { _checkingVersion = false; });
}

}  // namespace quorvi
