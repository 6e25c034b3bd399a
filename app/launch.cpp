// The main button's two actions that reach outside the launcher: start the installed
// companion program (and end the launcher once it runs), and open the page of a newer
// launcher with the system's URL handler.
//
// Tasks are created as named locals and then awaited: GCC 12 destroys some temporaries
// of a co_await expression wrongly (a callable that owns memory, for one).
#include <set>
#include <string>
#include <vector>

#include "launcher_state.h"
#include "qv/cloud_client.h"
#include "qv/loop.h"
#include "qv/process.h"
#include "system_programs.h"

namespace quorvi {
namespace {

// A launch waits up to 2 s (the running tests and 1.5 s for the companion) while the
// main button stays enabled. A press in that time is ignored rather than starting a
// second companion; once the launch has ended, a press starts a new one.
std::set<const LauncherScreenState*>& launchesUnderWay() {
  static std::set<const LauncherScreenState*> launches;
  return launches;
}

class LaunchUnderWay {
 public:
  explicit LaunchUnderWay(const LauncherScreenState* s) : s_(s) { launchesUnderWay().insert(s); }
  ~LaunchUnderWay() { launchesUnderWay().erase(s_); }
  LaunchUnderWay(const LaunchUnderWay&) = delete;
  LaunchUnderWay& operator=(const LaunchUnderWay&) = delete;

 private:
  const LauncherScreenState* s_;
};

// The folder that holds the file: the path without its last component.
std::string folderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The page address comes from the cloud document. The URL handler also opens files and
// starts programs for addresses such as C:\x.exe or file:///..., so only web addresses
// (http or https, with a host, without blanks or control characters) are handed to it.
bool isWebAddress(const std::string& address) {
  std::string head;
  for (size_t i = 0; i < address.size() && i < 8; ++i)
    head += static_cast<char>(address[i] >= 'A' && address[i] <= 'Z' ? address[i] - 'A' + 'a' : address[i]);
  size_t hostAt = head.rfind("https://", 0) == 0 ? 8 : head.rfind("http://", 0) == 0 ? 7 : 0;
  if (hostAt == 0 || hostAt >= address.size()) return false;
  if (address[hostAt] == '/' || address[hostAt] == '?' || address[hostAt] == '#') return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

qv::Task<void> LauncherScreenState::_launchPetApp() {
  if (launchesUnderWay().count(this)) co_return;
  LaunchUnderWay underWay(this);

  auto before = _isPetRunning();
  if (co_await before) {
    setState([this] { _statusText = "차루네가 이미 켜져 있어요! ✨"; });
    co_await qv::delay(600);
    qv::loop().exitProcess(0);
  }

  // Release the document store before the companion starts. There may be no default app
  // (the version check failed before creating it), or the release may fail: neither
  // stops the launch.
  try {
    auto releasing = qv::cloud::terminateDocumentStore();
    co_await releasing;
  } catch (...) {
  }

  std::optional<std::string> exe;
  std::optional<std::string> failure;
  try {
    auto searching = _findWinPetExe();
    exe = co_await searching;
    if (exe) {
      // No arguments, its own folder as working folder, detached: it outlives us.
      auto starting = qv::process::startDetached(*exe, {}, folderOf(*exe));
      co_await starting;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    qv::loop().debugLine("펫 실행 실패: " + *failure);
    setState([this] { _statusText = "실행에 실패했어요 (다시 시도해주세요)"; });
    co_return;
  }
  if (!exe) {
    setState([this] { _statusText = "plimsy.exe 을(를) 찾을 수 없어요"; });
    co_return;
  }

  co_await qv::delay(1500);
  auto after = _isPetRunning();
  if (!co_await after) {
    setState([this] { _statusText = "차루네가 켜지자마자 꺼졌어요 😢"; });
    co_return;
  }
  qv::loop().exitProcess(0);
}

qv::Task<void> LauncherScreenState::_openLauncherDownload() {
  if (_launcherPageUrl.empty()) {
    setState([this] { _statusText = "새 런처 주소를 찾을 수 없어요"; });
    co_return;
  }
  const std::string address = _launcherPageUrl;
  if (!isWebAddress(address)) {
    qv::loop().debugLine("런처 다운로드 페이지 열기 실패: \"" + address + "\" is not an http or https address");
    co_return;
  }
  std::optional<std::string> failure;
  try {
    // Two separate arguments and no shell: the address cannot become part of a command.
    auto opening = qv::process::run(systemProgramPath("rundll32"), {"url.dll,FileProtocolHandler", address});
    co_await opening;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) qv::loop().debugLine("런처 다운로드 페이지 열기 실패: " + *failure);
}

}  // namespace quorvi
