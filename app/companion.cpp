// Tasks are created as named locals and then awaited: GCC 12 destroys some temporaries
// of a co_await expression wrongly (a callable that owns memory, for one).
#include "companion.h"

#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/loop.h"
#include "qv/process.h"
#include "system_programs.h"

namespace quorvi {
namespace {

// Only ASCII letters change: the texts compared after lower-casing are the image name
// and paths ending in it, and no other letter lower-cases to one of its letters.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder that holds the file: the path without its last component.
std::string folderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

std::string winInstallDir() {
  // The installer deletes and replaces this folder and the staging folder beside it, so
  // it must be an absolute folder in the user's local application-data area. Without a
  // usable LOCALAPPDATA (unset, empty or relative, which would put both next to the
  // current folder), the profile's own local application-data folder is used.
  if (auto base = qv::fs::userFolder("LOCALAPPDATA", CSIDL_LOCAL_APPDATA)) return *base + "\\Plimsy";
  throw std::runtime_error("the local application-data folder is unknown");
}

namespace companion {

bool isExecutable(qv::fs::EntryKind kind, const std::string& path) {
  return kind == qv::fs::EntryKind::File && endsWith(lowerAscii(path), std::string("\\") + kPetExeName);
}

qv::Task<std::optional<std::string>> findExecutable() {
  const std::string root = winInstallDir();
  auto probing = qv::fs::directoryExists(root);
  if (!co_await probing) co_return std::nullopt;
  auto searching = qv::fs::findFirst(root, &isExecutable);
  co_return co_await searching;
}

qv::Task<bool> isRunning() {
  std::string output;
  try {
    auto listing = qv::process::run(systemProgramPath("tasklist"),
                                    {"/FI", std::string("IMAGENAME eq ") + kPetExeName, "/NH"});
    output = (co_await listing).output;
  } catch (const std::exception&) {
    co_return false;  // a test that cannot run counts as not running
  }
  co_return lowerAscii(output).find(kPetExeName) != std::string::npos;
}

qv::Task<void> stop() {
  bool ran = true;
  try {
    // Its exit code is not looked at: "no such process" is no failure.
    auto killing = qv::process::run(systemProgramPath("taskkill"), {"/F", "/IM", kPetExeName});
    co_await killing;
  } catch (const std::exception&) {
    ran = false;  // nothing to wait for when taskkill could not even start
  }
  if (ran) co_await qv::delay(800);
}

qv::Task<void> start(std::string executable) {
  auto starting = qv::process::startDetached(executable, {}, folderOf(executable));
  co_await starting;
}

}  // namespace companion
}  // namespace quorvi
