#include "download_progress.h"

#include <cmath>

namespace quorvi {

std::optional<double> DownloadProgress::next(uint64_t received, uint64_t declared, int64_t nowMs, bool done) {
  const double exact = static_cast<double>(received) / static_cast<double>(declared) * share_ + start_;
  double value = exact;
  if (!done) {
    // Down to the step below, so the bar never runs ahead of what has arrived.
    value = std::floor(exact * kSteps + 1e-9) / kSteps;
    if (value <= shown_ || (shownAt_ && nowMs - *shownAt_ < kMinIntervalMs)) return std::nullopt;
  } else if (value == shown_) {
    return std::nullopt;
  }
  shown_ = value;
  shownAt_ = nowMs;
  return value;
}

}  // namespace quorvi
