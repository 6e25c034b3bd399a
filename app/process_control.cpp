// Everything the launcher knows about the companion program: where it is installed, how
// its executable is found, whether it runs, and how it is ended by force. Nothing is
// cached: every call looks at the file system and the process list as they are.
//
// Tasks are created as named locals and then awaited: GCC 12 destroys some temporaries
// of a co_await expression wrongly (a callable that owns memory, for one).
#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher_state.h"
#include "qv/fs.h"
#include "qv/process.h"
#include "system_programs.h"

namespace quorvi {
namespace {

// Only ASCII letters change: the one text compared after lower-casing is the image
// name, and no other letter lower-cases to one of its letters.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "C:\..." or "\\server\share\...": a path that does not depend on the current folder
// or drive.
bool isAbsolute(const std::string& p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && sep(p[2])) return true;
  return p.size() >= 3 && sep(p[0]) && sep(p[1]) && !sep(p[2]);
}

std::map<std::string, std::string>& programOverrides() {
  static std::map<std::string, std::string> overrides;
  return overrides;
}

}  // namespace

std::string systemProgramPath(const std::string& name) {
  auto it = programOverrides().find(name);
  return it != programOverrides().end() ? it->second : qv::process::systemProgram(name);
}

void setSystemProgramForTesting(const std::string& name, std::optional<std::string> path) {
  if (path) programOverrides()[name] = *path;
  else programOverrides().erase(name);
}

std::string winInstallDir() {
  // The installer deletes and replaces this folder and the staging folder beside it, so
  // it must be an absolute folder in the user's local application-data area. Without a
  // usable LOCALAPPDATA (unset, empty or relative, which would put both next to the
  // current folder), the profile's own local application-data folder is used.
  auto base = qv::fs::getEnv("LOCALAPPDATA");
  if (base && isAbsolute(*base)) return *base + "\\Plimsy";
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, path)))
    throw std::runtime_error("the local application-data folder is unknown");
  return qv::fs::narrow(path) + "\\Plimsy";
}

qv::Task<std::optional<std::string>> LauncherScreenState::_findWinPetExe() {
  const std::string root = winInstallDir();
  auto probing = qv::fs::directoryExists(root);
  if (!co_await probing) co_return std::nullopt;
  // A file, not a folder, whose whole name is the image name in any letter case.
  auto searching = qv::fs::findFirst(root, [](qv::fs::EntryKind kind, const std::string& path) {
    return kind == qv::fs::EntryKind::File && endsWith(lowerAscii(path), std::string("\\") + kPetExeName);
  });
  co_return co_await searching;
}

qv::Task<bool> LauncherScreenState::_isPetInstalled() {
  auto searching = _findWinPetExe();
  co_return (co_await searching).has_value();
}

qv::Task<bool> LauncherScreenState::_isPetRunning() {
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

qv::Task<void> LauncherScreenState::_killPetApp() {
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

}  // namespace quorvi
