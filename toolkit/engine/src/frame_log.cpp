#include "frame_log.h"

#include <cstdio>
#include <vector>

namespace qv::engine {

void FrameLog::OpenFromEnvironment(int64_t nowMs) {
  DWORD size = GetEnvironmentVariableW(L"QV_FRAME_LOG", nullptr, 0);
  if (size <= 1) return;
  std::vector<wchar_t> path(size);
  if (GetEnvironmentVariableW(L"QV_FRAME_LOG", path.data(), size) + 1 != size) return;
  // FILE_APPEND_DATA alone: every write goes to the end, also after another writer's.
  file_.reset(CreateFileW(path.data(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  startMs_ = nowMs;
  count_ = 0;
}

void FrameLog::Record(int64_t nowMs) {
  if (!file_) return;
  char line[64];
  int n = std::snprintf(line, sizeof line, "%llu %lld\n", static_cast<unsigned long long>(++count_),
                        static_cast<long long>(nowMs - startMs_));
  DWORD written = 0;
  // One write a line: a reader polling the file never sees half of one.
  WriteFile(file_.get(), line, static_cast<DWORD>(n), &written, nullptr);
}

}  // namespace qv::engine
