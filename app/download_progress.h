// What the progress bar shows while the package downloads: the share of the declared
// length received, mapped onto the bar from `start` to `start + share`. The bar moves in
// steps of 1/kSteps of its whole width and at most once per kMinIntervalMs on the loop's
// clock, so a download of any size costs at most a few hundred frames; the end of the
// download shows at once. Pure and loop-free: the caller passes the time.
#pragma once
#include <cstdint>
#include <optional>

namespace quorvi {

class DownloadProgress {
 public:
  static constexpr int kSteps = 200;
  // About 12 changes a second: smooth to the eye, and with the end's own change a
  // download never shows more than 20 frames in a second. Each frame of the card costs
  // the loop's thread a few milliseconds under Wine.
  static constexpr int64_t kMinIntervalMs = 80;

  // The bar already shows `start`.
  DownloadProgress(double start, double share) : start_(start), share_(share), shown_(start) {}

  // The value to show now that `received` of `declared` (> 0) bytes have arrived, or
  // nullopt when the bar stays as it is. `done`: the body has ended; its value shows
  // whatever the step and the time, unless it is already shown.
  std::optional<double> next(uint64_t received, uint64_t declared, int64_t nowMs, bool done = false);

 private:
  double start_, share_;
  double shown_;
  std::optional<int64_t> shownAt_;  // none yet: the first step shows at once
};

}  // namespace quorvi
