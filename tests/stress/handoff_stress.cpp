// Stress for the worker -> loop hand-off: many coroutine chains at once hand work to
// worker threads (runBlocking and the file services) and wait for the completion on the
// loop. A watchdog names what is still pending when no chain makes progress for a while.
// Not part of the test run: run it through run.sh, under an added CPU load.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qv/fs.h"
#include "qv/test/temp_folder.h"
#include "qv/test_loop.h"
#include "qv/worker.h"
#include "watchdog.h"

namespace {

std::atomic<long> g_handoffs{0};

struct Chain {
  std::atomic<int> step{0};   // what the chain waits for now (for the watchdog)
  std::atomic<long> rounds{0};
};

const char* stepName(int s) {
  switch (s) {
    case 1: return "runBlocking(value)";
    case 2: return "fs::createFile";
    case 3: return "fs::writeFile";
    case 4: return "fs::directoryExists";
    default: return "idle";
  }
}

qv::Task<void> chain(Chain& c, std::string folder, long rounds) {
  for (long r = 0; r < rounds; ++r) {
    c.step = 1;
    int v = co_await qv::runBlocking([r] { return static_cast<int>(r % 7); });
    if (v != r % 7) std::abort();
    c.step = 2;
    const std::string file = folder + "\\f" + std::to_string(r % 4) + ".bin";
    co_await qv::fs::createFile(file);
    c.step = 3;
    co_await qv::fs::writeFile(file, std::vector<uint8_t>(static_cast<size_t>(64 + r % 512), 1));
    c.step = 4;
    if (!co_await qv::fs::directoryExists(folder)) std::abort();
    g_handoffs += 4;
    c.rounds++;
  }
  c.step = 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int chains = argc > 1 ? std::atoi(argv[1]) : 32;
  const long rounds = argc > 2 ? std::atol(argv[2]) : 100;
  const int stallSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
  const qv::test::TempFolder tmp("qv-stress");
  const std::string& base = tmp.path();

  qv::VirtualLoop vl;
  vl.echoDebugLines = false;
  std::vector<Chain> state(static_cast<size_t>(chains));
  std::vector<qv::Task<void>> tasks;
  for (int i = 0; i < chains; ++i) {
    std::string folder = base + "\\c" + std::to_string(i);
    CreateDirectoryW(qv::fs::widen(folder).c_str(), nullptr);
    tasks.push_back(chain(state[static_cast<size_t>(i)], folder, rounds));
  }

  StressWatchdog watchdog(g_handoffs, stallSeconds, [&](long done) {
    std::printf("  after %ld hand-offs\n", done);
    for (int i = 0; i < chains; ++i)
      if (state[static_cast<size_t>(i)].step != 0)
        std::printf("  chain %d pending in %s (round %ld)\n", i, stepName(state[static_cast<size_t>(i)].step),
                    state[static_cast<size_t>(i)].rounds.load());
  });

  auto t0 = std::chrono::steady_clock::now();
  vl.runUntil([&] {
    for (auto& t : tasks) if (!t.done()) return false;
    return true;
  });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (auto& t : tasks) t.result();
  std::printf("hand-offs: %ld, lost: 0, %.1f s\n", g_handoffs.load(), secs);
  std::fflush(stdout);
  return 0;
}
