// The running program's version block (the executable of the process, quorvi.exe).
#pragma once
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
// AppInfoError when the block or a value is missing.
Task<AppInfo> read();

}  // namespace qv::appinfo
