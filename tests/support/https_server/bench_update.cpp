// Benchmark (not a test): downloads a package of about 50 MB with 1,000 files from the
// local HTTPS test server through the launcher's HTTP client and installs it with the
// launcher's installer, printing the times and the peak working set. Run it by hand
// through bench_update.sh, which also times curl + unzip on the same package.
//
// Usage (under Wine, the test server running): bench_update.exe make, which publishes the
// package, then bench_update.exe <https base address>, which measures (so the peak
// working set is the launcher's alone).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher_state.h"
#include "qv/fs.h"
#include "qv/http.h"
#include "qv/test_download.h"
#include "qv/test_loop.h"
#include "qv/test_package.h"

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

// 1,000 files of 50,000 bytes that deflate cannot shrink (like compressed assets),
// spread over 10 folders, plus the executable.
std::vector<uint8_t> makePackage() {
  qv::testpkg::ZipWriter zip;
  zip.file("plimsy.exe", qv::testpkg::kStandInExe);
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 1000; ++i) {
    std::string data(50'000, '\0');
    for (char& c : data) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    zip.file("data/" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".bin", std::move(data));
  }
  return zip.bytes();
}

qv::Task<std::vector<uint8_t>> download(qv::http::Client& client, std::string url) {
  qv::http::Response response = co_await client.get(std::move(url), 20'000);
  if (response.status != 200) throw std::runtime_error("status " + std::to_string(response.status));
  std::vector<uint8_t> body;
  if (response.contentLength) body.reserve(*response.contentLength);
  for (;;) {
    auto chunk = co_await client.read(30'000);
    if (!chunk) break;
    body.insert(body.end(), chunk->begin(), chunk->end());
  }
  co_return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_update make | <https base address>\n");
    return 2;
  }
  if (std::string(argv[1]) == "make") {
    std::vector<uint8_t> package = makePackage();
    qv::testpkg::publishFile("bench-package.zip", package);
    std::printf("package: %.1f MB, 1001 files\n", static_cast<double>(package.size()) / 1e6);
    return 0;
  }
  qv::VirtualLoop vl;
  vl.realIdleMs = 60'000;  // real time only: no virtual limit may expire during a transfer
  qv::testpkg::TempDir local;
  SetEnvironmentVariableW(L"LOCALAPPDATA", qv::fs::widen(local.path()).c_str());

  double t0 = seconds();
  qv::http::Client client;
  auto fetched = download(client, std::string(argv[1]) + "/file/bench-package.zip");
  vl.runUntil([&] { return fetched.done(); });
  std::vector<uint8_t> body = fetched.result();
  client.close();
  double t1 = seconds();

  BenchState state;
  auto installed = state._installWindows(std::move(body));
  vl.runUntil([&] { return installed.done(); });
  installed.result();
  double t2 = seconds();

  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  std::printf("quorvi download (WinHTTP):    %6.2f s\n", t1 - t0);
  std::printf("quorvi install (installer):   %6.2f s\n", t2 - t1);
  std::printf("quorvi total:                 %6.2f s   peak working set %.0f MB\n", t2 - t0,
              static_cast<double>(pmc.PeakWorkingSetSize) / 1e6);
  return 0;
}
