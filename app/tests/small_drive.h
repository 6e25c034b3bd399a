// A folder of one test on the run's small drive (scripts/prefix-setup.d/small-drive.sh
// mounts a 16 MiB tmpfs and names its drive in QV_SMALL_DRIVE), for tests that need a
// drive to run full. Removed with everything in it at the start and at the end.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "qv/fs.h"
#include "qv/test/temp_folder.h"

namespace quorvi::test {

class SmallDriveFolder {
 public:
  explicit SmallDriveFolder(const std::string& name) {
    const auto drive = qv::fs::getEnv("QV_SMALL_DRIVE");
    if (!drive) return;
    path_ = *drive + "\\" + name;
    qv::test::removeAll(path_);
    CreateDirectoryW(qv::fs::widen(path_).c_str(), nullptr);
  }
  ~SmallDriveFolder() {
    if (!path_.empty()) qv::test::removeAll(path_);
  }
  SmallDriveFolder(const SmallDriveFolder&) = delete;
  SmallDriveFolder& operator=(const SmallDriveFolder&) = delete;

  // Empty when the run has no small drive.
  const std::string& path() const { return path_; }

  // Bytes free on the drive now.
  uint64_t freeBytes() const {
    ULARGE_INTEGER available{};
    GetDiskFreeSpaceExW(qv::fs::widen(path_ + "\\").c_str(), &available, nullptr, nullptr);
    return available.QuadPart;
  }

 private:
  std::string path_;
};

}  // namespace quorvi::test

// Fails the test when the run has no small drive (the set-up could not mount one).
#define QV_REQUIRE_SMALL_DRIVE(folder) \
  ASSERT_FALSE((folder).path().empty()) << "no small drive: QV_SMALL_DRIVE is unset (mounting needs root)"
