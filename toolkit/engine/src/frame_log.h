// The frame log: when the environment variable QV_FRAME_LOG names a file, one line for
// every frame that reached the screen is appended to it, "<count> <ms>\n", where count
// runs from 1 and ms is the time since the log was opened (the engine's start). Meant for
// benchmarks that count frames while the program runs and after it has been killed: the
// file is opened once, shared for reading, writing and deleting, and each line is one
// WriteFile with no buffering in the process. Without the variable nothing is opened and
// Record() does nothing. UI thread only.
#pragma once
#include <cstdint>

#include "unique_handle.h"

namespace qv::engine {

class FrameLog {
 public:
  // Opens the file that QV_FRAME_LOG names (created if missing, appended to otherwise).
  void OpenFromEnvironment(int64_t nowMs);
  bool enabled() const { return static_cast<bool>(file_); }
  void Record(int64_t nowMs);
  void Close() { file_.reset(); }

 private:
  UniqueFile file_;
  int64_t startMs_ = 0;
  uint64_t count_ = 0;
};

}  // namespace qv::engine
