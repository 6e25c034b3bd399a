// The update flow: stop the companion program, clear what an earlier run left, download
// the package with a progress bar, install it, store the new version and report the
// outcome in the status line. The package goes to a file beside the install folder as it
// arrives (never whole into memory) and the file is removed again when the flow ends,
// whatever the outcome.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "companion.h"
#include "download_progress.h"
#include "install_folders.h"
#include "launcher_state.h"
#include "launcher_texts.h"
#include "quiet_removal.h"
#include "qv/fs.h"
#include "qv/http.h"
#include "qv/loop.h"
#include "update_error.h"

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
// The package file is written in pieces of about this size, so memory stays bounded.
constexpr uint64_t kWriteBatchBytes = 1 << 20;

// Where the package is stored while it downloads and installs: beside the install
// folder, on the same drive as the files it unpacks to.
std::string downloadPath() { return packageFile(winInstallDir()); }

}  // namespace

qv::Task<void> LauncherScreenState::_startUpdate() {
  setState([this] {
    _updateInProgress = true;
    _updateProgress = kProgressStopping;
  });
  co_await _killPetApp();
  setState([this] { _updateProgress = kProgressDownloadStart; });
  // A staging folder, an old copy or a package file left by an interrupted or failed run
  // goes before the download takes its room on the drive.
  auto recovering = services_.recoverInstall();
  co_await recovering;

  qv::http::Client client;  // closed on every way out, also when the mapping below fails
  const std::string archive = downloadPath();
  std::optional<std::string> failure;
  try {
    qv::http::Response response = co_await client.get(_packageUrl, kHeaderLimitMs);
    if (response.status != kAcceptedStatus) throw UpdateError(status::downloadRefused(response.status));

    const std::optional<uint64_t> declared = response.contentLength;
    uint64_t received = 0;
    {
      // Chunks are gathered (moved, not copied) up to kWriteBatchBytes and written on a
      // worker while the next ones are read; at most one write is in flight, and it is
      // always waited for, also when the download fails. A worker job per chunk would
      // cost more than the chunk's write.
      qv::fs::FileWriter file;
      auto opening = file.open(archive);
      co_await opening;
      std::optional<qv::Task<void>> writing;
      std::vector<qv::Bytes> gathered;
      // The bar follows the download by visible steps, not one frame per chunk.
      DownloadProgress progress(kProgressDownloadStart, kDownloadShare);
      auto showProgress = [&](bool ended) {
        if (!mounted() || !declared || *declared == 0) return;
        if (auto value = progress.next(received, *declared, qv::loop().nowMs(), ended))
          setState([this, v = *value] { _updateProgress = v; });
      };
      uint64_t gatheredBytes = 0;
      std::exception_ptr error;
      try {
        for (;;) {
          auto reading = client.read(kChunkLimitMs);
          std::optional<qv::Bytes> chunk = co_await reading;
          if (chunk) {
            received += chunk->size();
            gatheredBytes += chunk->size();
            gathered.push_back(std::move(*chunk));
          }
          showProgress(/*ended=*/!chunk || (declared && received == *declared));
          if (!chunk || gatheredBytes >= kWriteBatchBytes) {
            if (writing) {
              qv::Task<void> previous = std::move(*writing);
              writing.reset();
              co_await previous;
            }
            if (!gathered.empty()) writing.emplace(file.append(std::exchange(gathered, {})));
            gatheredBytes = 0;
          }
          if (!chunk) break;
        }
        if (writing) {
          qv::Task<void> last = std::move(*writing);
          writing.reset();
          co_await last;
        }
        auto closing = file.close();
        co_await closing;
      } catch (...) {
        error = std::current_exception();
      }
      if (writing) {
        qv::Task<void> previous = std::move(*writing);
        writing.reset();
        try {
          co_await previous;
        } catch (...) {
          // the failure that ended the download is the one reported
        }
      }
      if (error) std::rethrow_exception(error);
    }
    if (declared && *declared != received) throw UpdateError(status::kDownloadCutShort);
    if (received == 0) throw UpdateError(status::kDownloadEmpty);

    setState([this] { _updateProgress = kProgressInstalling; });
    auto installing = _installWindows(archive, _newestVersion);
    co_await installing;

    // Stored only now: a failed installation leaves the recorded version as it was. The
    // new files are in place whatever happens here, and they carry their version's
    // marker, from which the next start repairs a record that was not written.
    std::string unstored;
    try {
      auto storing = services_.storeVersion(_newestVersion);
      co_await storing;
    } catch (const std::exception& e) {
      unstored = e.what();
    }
    if (!unstored.empty()) qv::loop().debugLine("버전 저장 실패: " + unstored);

    if (mounted()) {
      setState([this] {
        _installedVersion = _newestVersion;
        _statusText = _installMissing ? status::kInstalled : status::kUpdated;
        _updateAvailable = false;
        _installMissing = false;
        _updateInProgress = false;
        _companionRunning = false;
        _updateProgress = kProgressDone;
      });
    }
  } catch (const qv::http::TimeoutError&) {
    failure = status::kConnectionUnstable;
  } catch (const UpdateError& e) {
    failure = e.userMessage;
  } catch (const std::exception& e) {
    qv::loop().debugLine(std::string("업데이트 실패 상세: ") + e.what());
    failure = status::kUpdateFailed;
  } catch (...) {
    qv::loop().debugLine("업데이트 실패 상세: unknown error");
    failure = status::kUpdateFailed;
  }
  if (failure) _failUpdate(*failure);
  client.close();

  // The package file has served its purpose (or never will); one left by an earlier,
  // interrupted run goes here too.
  auto removing = removeQuietly(archive, RemovalKind::File, "update: cannot remove the package file");
  co_await removing;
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
