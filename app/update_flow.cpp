// The update flow: stop the companion program, download its package with a progress
// bar, install it, store the new version and report the outcome in the status line.
#include <optional>
#include <string>
#include <vector>

#include "launcher_state.h"
#include "qv/http.h"
#include "qv/loop.h"
#include "qv/prefs.h"

namespace quorvi {
namespace {

constexpr double kProgressStopping = 0.05;
constexpr double kProgressDownloadStart = 0.1;
constexpr double kDownloadShare = 0.7;
constexpr double kProgressInstalling = 0.85;
constexpr double kProgressDone = 1.0;
constexpr int64_t kHeaderLimitMs = 20'000;
constexpr int64_t kChunkLimitMs = 30'000;
constexpr int kAcceptedStatus = 200;
// Room for the whole body is taken at once only up to this size; a larger declared
// length grows the buffer as bytes arrive instead of claiming it all up front.
constexpr uint64_t kReserveLimit = 512ull << 20;

constexpr const char* kInstalledText = "설치가 완료되었어요!";
constexpr const char* kUpdatedText = "업데이트가 완료되었어요!";
constexpr const char* kConnectionUnstable = "인터넷 연결이 불안정해요. 다시 시도해주세요";
constexpr const char* kGeneralFailure = "업데이트에 실패했어요. 다시 시도해주세요";
constexpr const char* kDownloadCutShort = "다운로드가 중간에 끊겼어요. 다시 시도해주세요";
constexpr const char* kDownloadEmpty = "받은 파일이 비어 있어요";
constexpr const char* kVersionKey = "installed_app_version";

std::string statusFailure(int status) { return "서버에서 파일을 받지 못했어요 (" + std::to_string(status) + ")"; }

}  // namespace

qv::Task<void> LauncherScreenState::_startUpdate() {
  setState([this] {
    _updateInProgress = true;
    _updateProgress = kProgressStopping;
  });
  co_await _killPetApp();
  setState([this] { _updateProgress = kProgressDownloadStart; });

  qv::http::Client client;  // closed on every way out, also when the mapping below fails
  std::optional<std::string> failure;
  try {
    qv::http::Response response = co_await client.get(_packageUrl, kHeaderLimitMs);
    if (response.status != kAcceptedStatus) throw UpdateError(statusFailure(response.status));

    const std::optional<uint64_t> declared = response.contentLength;
    std::vector<uint8_t> received;
    if (declared && *declared <= kReserveLimit) received.reserve(static_cast<size_t>(*declared));
    for (;;) {
      std::optional<std::vector<uint8_t>> chunk = co_await client.read(kChunkLimitMs);
      if (!chunk) break;
      received.insert(received.end(), chunk->begin(), chunk->end());
      if (mounted() && declared && *declared > 0) {
        double progress =
            static_cast<double>(received.size()) / static_cast<double>(*declared) * kDownloadShare +
            kProgressDownloadStart;
        setState([this, progress] { _updateProgress = progress; });
      }
    }
    if (declared && *declared != received.size()) throw UpdateError(kDownloadCutShort);
    if (received.empty()) throw UpdateError(kDownloadEmpty);

    setState([this] { _updateProgress = kProgressInstalling; });
    co_await _installWindows(std::move(received));

    // Stored only now: a failed installation leaves the recorded version as it was.
    qv::prefs::Preferences* prefs = co_await qv::prefs::Preferences::instance();
    co_await prefs->setString(kVersionKey, _newestVersion);

    if (mounted()) {
      setState([this] {
        _installedVersion = _newestVersion;
        _statusText = _installMissing ? kInstalledText : kUpdatedText;
        _updateAvailable = false;
        _installMissing = false;
        _updateInProgress = false;
        _companionRunning = false;
        _updateProgress = kProgressDone;
      });
    }
  } catch (const qv::http::TimeoutError&) {
    failure = kConnectionUnstable;
  } catch (const UpdateError& e) {
    failure = e.userMessage;
  } catch (const std::exception& e) {
    qv::loop().debugLine(std::string("업데이트 실패 상세: ") + e.what());
    failure = kGeneralFailure;
  } catch (...) {
    qv::loop().debugLine("업데이트 실패 상세: unknown error");
    failure = kGeneralFailure;
  }
  if (failure) _failUpdate(*failure);
  client.close();
}

void LauncherScreenState::_failUpdate(const std::string& message) {
  qv::loop().debugLine("업데이트 실패: " + message);
  if (!mounted()) return;
  setState([this, &message] {
    _updateInProgress = false;
    _statusText = message;
  });
}

void LauncherScreenState::_reinstall() {
  setState([this] {
    _installMissing = true;
    _updateAvailable = true;
  });
  qv::spawn(_startUpdate());
}

}  // namespace quorvi
