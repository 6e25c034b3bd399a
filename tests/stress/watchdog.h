// The stress programs' watchdog: a thread that watches a progress counter and, when it
// has not moved for `stallSeconds`, prints a report and ends the process with exit code 3
// (a stalled hand-off never returns control, so nothing else could report it).
#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

class StressWatchdog {
 public:
  // report(progress) prints what is still pending; it runs on the watchdog's thread.
  StressWatchdog(const std::atomic<long>& progress, int stallSeconds, std::function<void(long)> report)
      : thread_([this, &progress, stallSeconds, report = std::move(report)] {
          long last = -1;
          auto lastChange = std::chrono::steady_clock::now();
          while (!over_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const long now = progress.load();
            if (now != last) {
              last = now;
              lastChange = std::chrono::steady_clock::now();
              continue;
            }
            if (std::chrono::steady_clock::now() - lastChange < std::chrono::seconds(stallSeconds)) continue;
            std::printf("STALL: no progress for %d s\n", stallSeconds);
            report(now);
            std::fflush(stdout);
            ExitProcess(3);
          }
        }) {}
  ~StressWatchdog() {
    over_ = true;
    thread_.join();
  }
  StressWatchdog(const StressWatchdog&) = delete;
  StressWatchdog& operator=(const StressWatchdog&) = delete;

 private:
  std::atomic<bool> over_{false};
  std::thread thread_;
};
