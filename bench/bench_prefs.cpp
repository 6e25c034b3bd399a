// Benchmark program (not a test): opening the preference store when preferences.json is
// very large (a JSON object padded to the given size, 200 MB by default), printing the
// time until the store is ready and the peak working set of this process.
//
// Usage (under Wine): bench_prefs.exe [megabytes]
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv/appinfo.h"
#include "qv/prefs.h"
#include "qv/test/files.h"
#include "qv/test/user_folders.h"
#include "qv/test_loop.h"

namespace {

double seconds() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  qv::VirtualLoop vl;
  vl.realIdleMs = 120'000;  // the load runs on a worker thread in real time
  vl.echoDebugLines = true;
  qv::test::UserFolders folders;
  qv::appinfo::setForTesting(qv::appinfo::AppInfo{"Quorvi", "Nubion", "1.0.0+1"});
  {
    // Written a megabyte at a time, so the figures below are the store's alone.
    const std::string folder = folders.roaming() + "\\Nubion\\Quorvi";
    std::filesystem::create_directories(qv::test::fsPath(folder));
    std::ofstream out(qv::test::fsPath(folder + "\\preferences.json"), std::ios::binary);
    out << R"({"installed_app_version": "1.2.0", "padding": ")";
    const std::string piece(1'000'000, 'x');
    for (size_t i = 0; i < megabytes; ++i) out << piece;
    out << "\"}";
  }
  PROCESS_MEMORY_COUNTERS before{};
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
  std::printf("file_mb=%zu\n", megabytes);
  std::printf("peak_working_set_before_open_mb=%.1f\n", static_cast<double>(before.PeakWorkingSetSize) / 1e6);

  const double t0 = seconds();
  auto opening = qv::prefs::Preferences::instance();
  vl.runUntil([&] { return opening.done(); });
  qv::prefs::Preferences* p = opening.result();
  const double ready = seconds() - t0;

  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  auto version = p->getString("installed_app_version");
  std::printf("installed_app_version=%s\n", version ? version->c_str() : "(absent)");
  std::printf("open_s=%.3f\n", ready);
  std::printf("peak_working_set_mb=%.1f\n", static_cast<double>(pmc.PeakWorkingSetSize) / 1e6);
  qv::appinfo::setForTesting(std::nullopt);
  return 0;
}
