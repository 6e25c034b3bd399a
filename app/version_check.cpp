// The version check: once per start, decide from the cloud configuration document, the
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

#include "cloud_options.h"
#include "cloud_settings.h"
#include "launcher_state.h"
#include "qv/appinfo.h"
#include "qv/cloud_client.h"
#include "qv/loop.h"
#include "qv/prefs.h"

namespace quorvi {
namespace {

constexpr const char* kConfigCollection = "app_config";
constexpr const char* kConfigDocument = "desktop";
constexpr const char* kInstalledVersionKey = "installed_app_version";

using Fields = std::map<std::string, qv::cloud::FieldValue>;

std::optional<qv::cloud::Options>& optionsForTesting() {
  static std::optional<qv::cloud::Options> options;
  return options;
}

// An optional text field: absent and null give nothing; any other type fails the check.
std::optional<std::string> textField(const Fields& fields, const std::string& name) {
  auto it = fields.find(name);
  if (it == fields.end() || it->second.kind == qv::cloud::FieldValue::Kind::Null) return std::nullopt;
  if (it->second.kind != qv::cloud::FieldValue::Kind::String)
    throw std::runtime_error("the field " + name + " holds " + it->second.typeName + ", not a text");
  return it->second.text;
}

// The check itself: reads the stored installed version and the cloud document and sets
// the state's version fields and status text. Returning early still lets
// _checkVersion() run its closing steps (the running test and the rebuild); a throw is
// a failure of the check.
qv::Task<void> decide(LauncherScreenState& s) {
  const qv::cloud::Options options = cloudOptions();
  auto initializing = qv::cloud::initializeDefaultApp(options);
  co_await initializing;
  qv::cloud::setDocumentStoreSettings(false);

  auto opening = qv::prefs::Preferences::instance();
  qv::prefs::Preferences* prefs = co_await opening;
  s._installedVersion = prefs->getString(kInstalledVersionKey).value_or("1.0.0");

  auto reading = qv::cloud::getDocument(kConfigCollection, kConfigDocument);
  const qv::cloud::DocumentSnapshot document = co_await reading;
  if (!document.exists) {
    s._statusText = "버전 정보를 불러오지 못했습니다.";
    co_return;
  }

  const Fields& fields = document.fields;
  const auto lowestLauncher = textField(fields, "min_launcher_version");
  s._launcherPageUrl = textField(fields, "launcher_download_url").value_or("");

  if (lowestLauncher && !lowestLauncher->empty()) {
    auto identifying = qv::appinfo::read();
    const qv::appinfo::AppInfo self = co_await identifying;
    if (compareVersion(self.version(), *lowestLauncher) < 0) {
      s._launcherTooOld = true;
      s._statusText = "새 런처가 나왔어요. 새로 받아주세요";
      co_return;
    }
  }

  s._newestVersion = textField(fields, "latest_version").value_or(s._installedVersion);
  s._packageUrl = textField(fields, "download_url_win").value_or("");

  auto searching = s._isPetInstalled();
  const bool installed = co_await searching;
  if (!installed && s._packageUrl.empty()) {
    s._statusText = "이 OS용 설치 파일이 아직 준비되지 않았어요";
  } else if (!installed) {
    s._updateAvailable = true;
    s._installMissing = true;
    s._statusText = "차루네를 설치해야 해요!";
  } else if (s._newestVersion == s._installedVersion) {
    // Plain text equality: 1.0 against 1.0.0, or an older version, is an update.
    s._updateAvailable = false;
    s._statusText = "최신 버전을 사용 중입니다!";
  } else if (s._packageUrl.empty()) {
    s._updateAvailable = false;
    s._statusText = "최신 버전을 사용 중입니다!";
  } else {
    s._updateAvailable = true;
    s._statusText = "새로운 v" + s._newestVersion + " 버전이 있어요!";
  }
}

}  // namespace

qv::cloud::Options cloudOptions() {
  if (optionsForTesting()) return *optionsForTesting();
  return {QV_CLOUD_API_KEY,    QV_CLOUD_APP_ID,      QV_CLOUD_SENDER_ID,      QV_CLOUD_PROJECT_ID,
          QV_CLOUD_AUTH_DOMAIN, QV_CLOUD_STORAGE_BUCKET, QV_CLOUD_MEASUREMENT_ID};
}

void setCloudOptionsForTesting(std::optional<qv::cloud::Options> options) { optionsForTesting() = std::move(options); }

qv::Task<void> LauncherScreenState::_checkVersion() {
  std::optional<std::string> failure;
  try {
    auto deciding = decide(*this);
    co_await deciding;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    qv::loop().debugLine("버전 확인 실패: " + *failure);
    _statusText = "오프라인 모드 (네트워크 확인 필요)";
  }

  // The running test runs even when the screen has gone; only the rebuild depends on it.
  auto testing = _isPetRunning();
  _companionRunning = co_await testing;
  if (mounted()) setState([this] { _checkingVersion = false; });
}

}  // namespace quorvi
