// Benchmark program (not a test): the launcher's whole update flow (_startUpdate:
// download to the package file, unpack, swap, store the version) against a package on
// the local HTTPS server, printing the download and install times and the peak working
// set of this process. Run by bench/update.sh, which times curl and unzip beside it.
//
// Usage (under Wine): bench_update.exe <package address>
//
// The flow runs on the test loop with real-time waiting for every worker, so only the
// companion program's 800 ms stop pause passes at once (it would be the same for any
// package and is no part of the figures).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <memory>
#include <string>

#include "launcher_state.h"
#include "qv/appinfo.h"
#include "qv/fs.h"
#include "qv/http.h"
#include "qv/test/user_folders.h"
#include "qv/test_loop.h"
#include "qv/ui/screen_host.h"

namespace {

struct BenchState : quorvi::LauncherScreenState {
  void initState() override {}
  void dispose() override {}
};

double seconds() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

// The bare download, nothing written: how fast the HTTP client alone reads the body.
qv::Task<size_t> readOnly(qv::http::Client& client, std::string url, uint64_t& bytes, double& firstByte) {
  auto getting = client.get(std::move(url), 20'000);
  co_await getting;
  firstByte = seconds();
  size_t chunks = 0;
  for (;;) {
    auto reading = client.read(30'000);
    auto chunk = co_await reading;
    if (!chunk) break;
    ++chunks;
    bytes += chunk->size();
  }
  co_return chunks;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "read-only") {
    qv::VirtualLoop vl;
    vl.realIdleMs = 120'000;
    qv::http::Client client;
    uint64_t bytes = 0;
    double t0 = seconds(), firstByte = 0;
    auto reading = readOnly(client, argv[2], bytes, firstByte);
    vl.runUntil([&] { return reading.done(); });
    size_t chunks = reading.result();
    std::printf("read_only_s=%.3f (headers %.3f) chunks=%zu bytes=%llu\n", seconds() - t0, firstByte - t0, chunks,
                static_cast<unsigned long long>(bytes));
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_update <package address>\n");
    return 2;
  }
  qv::VirtualLoop vl;
  vl.realIdleMs = 120'000;  // no time limit of the flow may expire on virtual time
  vl.echoDebugLines = true;
  qv::test::UserFolders folders;
  qv::appinfo::setForTesting(qv::appinfo::AppInfo{"Quorvi", "Nubion", "1.0.0+1"});

  qv::ui::ScreenHost host{[] { return std::make_unique<BenchState>(); }};
  host.mount();
  auto* s = static_cast<BenchState*>(host.state());
  s->_checkingVersion = false;
  s->_installMissing = true;
  s->_updateAvailable = true;
  s->_newestVersion = "1.2.0";
  s->_packageUrl = argv[1];

  auto flow = s->_startUpdate();
  // The download starts once the companion program is stopped (progress 0.1) and ends
  // when the installer takes over (0.85).
  double started = 0, downloaded = 0;
  vl.runUntil([&] {
    if (started == 0 && s->_updateProgress >= 0.1) started = seconds();
    if (downloaded == 0 && s->_updateProgress >= 0.85) downloaded = seconds();
    return flow.done();
  });
  flow.result();
  const double finished = seconds();

  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  const bool ok = s->_statusText == "설치가 완료되었어요!";
  std::printf("launcher_outcome=%s\n", ok ? "installed" : "failed");
  std::printf("launcher_download_s=%.3f\n", downloaded - started);
  std::printf("launcher_install_s=%.3f\n", finished - downloaded);
  std::printf("launcher_peak_working_set_mb=%.1f\n", static_cast<double>(pmc.PeakWorkingSetSize) / 1e6);
  host.unmount();
  qv::appinfo::setForTesting(std::nullopt);
  return ok ? 0 : 1;
}
