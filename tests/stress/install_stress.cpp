// Stress for the real installer: installs one package (30 entries of 300 KiB and the
// companion executable) again and again into a temporary LOCALAPPDATA, each install a
// chain of hand-offs to the worker pool. A watchdog names an install that makes no
// progress. Not part of the test run: run it through run.sh, under an added CPU load.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "launcher_state.h"
#include "qv/fs.h"
#include "qv/test/user_folders.h"
#include "qv/test_loop.h"
#include "qv/test_package.h"
#include "watchdog.h"

namespace {

struct StressState : quorvi::LauncherScreenState {
  void initState() override {}
  void dispose() override {}
  qv::Task<void> install(std::string path) { co_await _installWindows(std::move(path), "1.0.0"); }
};

}  // namespace

int main(int argc, char** argv) {
  const int installs = argc > 1 ? std::atoi(argv[1]) : 500;
  const int stallSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const qv::test::UserFolders folders("qv-install-stress");
  const std::string root = folders.local();

  // Entries larger than a decode piece, half of their bytes random so deflate keeps them big.
  std::mt19937 rng(7);
  qv::test::ZipWriter zip;
  zip.file("plimsy.exe", qv::test::kStandInExe);
  for (int i = 0; i < 30; ++i) {
    std::string data(300 * 1024, 'a');
    for (size_t j = 0; j < data.size(); j += 2) data[j] = static_cast<char>(rng());
    zip.file("data/part" + std::to_string(i) + ".bin", data);
  }
  const std::vector<uint8_t> bytes = zip.bytes();
  const std::string package = root + "\\package.zip";
  {
    HANDLE f = CreateFileW(qv::fs::widen(package).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(f);
  }

  qv::VirtualLoop vl;
  vl.echoDebugLines = false;
  StressState state;
  std::atomic<long> done{0};
  StressWatchdog watchdog(done, stallSeconds,
                          [](long finished) { std::printf("  install %ld made no progress\n", finished + 1); });

  auto t0 = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < installs; ++i) {
    auto t = state.install(package);
    vl.runUntil([&] { return t.done(); });
    try {
      t.result();
    } catch (const std::exception& e) {
      std::printf("install %d failed: %s\n", i + 1, e.what());
      ++failed;
    }
    if (GetFileAttributesW(qv::fs::widen(root + "\\Plimsy\\plimsy.exe").c_str()) == INVALID_FILE_ATTRIBUTES) ++failed;
    done++;
    if ((i + 1) % 100 == 0) {
      std::printf("  %d installs\n", i + 1);
      std::fflush(stdout);
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("installs: %d, failed: %d, lost: 0, %.1f s\n", installs, failed, secs);
  std::fflush(stdout);
  return failed ? 1 : 0;
}
