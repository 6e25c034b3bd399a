// The running program's version block (the executable of the process, quorvi.exe).
#pragma once
#include <optional>
#include <stdexcept>
#include <string>

#include "qv/task.h"

namespace qv::appinfo {

struct AppInfo {
  std::string productName;
  std::string companyName;
  std::string productVersion;  // as stored, e.g. "1.0.0+1"
  std::string version() const { return productVersion.substr(0, productVersion.find('+')); }
};

class AppInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads ProductName, CompanyName and ProductVersion of the process's executable;
// AppInfoError when the block or a value is missing. Runs on a worker thread.
Task<AppInfo> read();

// The same for any executable file (the strings of its first listed translation).
Task<AppInfo> readFrom(std::string exePath);

// Tests: read() gives `info` instead of reading the executable (a test program has no
// version block of its own); nullopt restores the real read.
void setForTesting(std::optional<AppInfo> info);

}  // namespace qv::appinfo
