// The package installer: unpacks the downloaded archive into the staging folder beside
// the install folder, checks that it holds the companion executable, and swaps it in
// for the install folder. A package that fails before the swap leaves the installed
// program as it was.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher_state.h"
#include "qv/fs.h"
#include "qv/worker.h"
#include "qv/zip.h"

namespace quorvi {
namespace {

constexpr const char* kUnreadableArchive = "압축을 풀지 못했어요. 파일이 손상됐을 수 있어요";
constexpr const char* kInvalidPackage = "설치 파일이 올바르지 않아요";
constexpr const char* kOldFilesStuck = "기존 파일을 지우지 못했어요. 차루를 끄고 다시 시도해주세요";
constexpr int kDeleteAttempts = 6;
constexpr int64_t kDeleteRetryMs = 500;
// Entries up to this size decompress on the loop's thread (well under a millisecond);
// larger ones on a worker, so the screen keeps drawing. A worker thread costs more than
// decompressing a small file (about 0.7 ms each under Wine, measured with 1,000 files).
constexpr uint64_t kDecodeOnLoopLimit = 256 << 10;

// The path with repeated separators taken as one, "." parts dropped and each ".." part
// removing the part before it (never the drive or the share at the root).
std::string resolveLexically(const std::string& path) {
  std::string root;
  size_t pos = 0;
  if (path.rfind("\\\\", 0) == 0) {
    root = "\\\\";
    pos = 2;
  }
  std::vector<std::string> parts;
  size_t rootParts = 0;
  while (pos <= path.size()) {
    size_t end = std::min(path.find_first_of("\\/", pos), path.size());
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > rootParts) parts.pop_back();
      continue;
    }
    parts.push_back(part);
    if (parts.size() == 1 && (part.size() == 2 && part[1] == ':')) rootParts = 1;  // "C:"
    if (!root.empty() && parts.size() <= 2) rootParts = parts.size();              // \\server\share
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
  return out;
}

bool equalsIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// `path` is `folder` itself or lies below it, compared without regard to case.
bool isAtOrBelow(const std::string& path, const std::string& folder) {
  std::wstring p = qv::fs::widen(path), f = qv::fs::widen(folder);
  if (equalsIgnoringCase(p, f)) return true;
  return p.size() > f.size() && p[f.size()] == L'\\' && equalsIgnoringCase(p.substr(0, f.size()), f);
}

std::optional<std::string> fullPath(const std::string& path) {
  std::wstring w = qv::fs::widen(path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  return qv::fs::narrow(out);
}

// An entry may be written only at the staging folder or below it. The test runs on the
// text with "." and ".." resolved, and again on the path as Windows itself will
// resolve it (which also drops trailing dots and spaces of a part, so ".. " climbs, and
// turns device names into \\.\ paths). A name holding a NUL would be cut short by
// every Windows call, so it is refused too.
bool staysInside(const std::string& target, const std::string& staging) {
  if (target.find('\0') != std::string::npos) return false;
  if (!isAtOrBelow(resolveLexically(target), resolveLexically(staging))) return false;
  auto fullTarget = fullPath(target), fullStaging = fullPath(staging);
  return fullTarget && fullStaging && isAtOrBelow(*fullTarget, *fullStaging);
}

// The executable test of the process control: a file whose full path, in lower case,
// ends with "\plimsy.exe".
bool isPetExecutable(qv::fs::EntryKind kind, const std::string& path) {
  if (kind != qv::fs::EntryKind::File) return false;
  const std::string suffix = std::string("\\") + kPetExeName;
  if (path.size() < suffix.size()) return false;
  std::string tail = path.substr(path.size() - suffix.size());
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == suffix;
}

}  // namespace

qv::Task<void> LauncherScreenState::_installWindows(std::vector<uint8_t> archive) {
  // 1. The directory, read where the bytes lie. Only this step is guarded: whatever
  //    fails here, nothing on disk has been touched yet.
  std::optional<qv::zip::Archive> zip;
  try {
    zip.emplace(qv::zip::Archive::read(archive));
  } catch (...) {
    throw UpdateError(kUnreadableArchive);
  }

  // 2, 3. A fresh staging folder; one left by an earlier run goes first.
  const std::string staging = winInstallDir() + "_new";
  if (co_await qv::fs::directoryExists(staging)) co_await qv::fs::removeRecursive(staging);
  co_await qv::fs::createDirectories(staging);

  // 4. The entries one after another, each file written, flushed and closed before the
  //    next entry begins. Content is decompressed only here, one entry at a time.
  for (const qv::zip::Entry& entry : zip->entries()) {
    std::string name = entry.name;
    std::replace(name.begin(), name.end(), '/', '\\');
    const std::string target = staging + "\\" + name;
    if (!staysInside(target, staging)) {
      co_await qv::fs::removeRecursive(staging);
      throw UpdateError(kInvalidPackage);
    }
    if (entry.isFolder) {
      co_await qv::fs::createDirectories(target);
      continue;
    }
    co_await qv::fs::createFile(target);
    std::vector<uint8_t> content;
    if (entry.size <= kDecodeOnLoopLimit && entry.compressedSize <= kDecodeOnLoopLimit) {
      content = zip->content(entry);
    } else {
      auto decode = [&zip, &entry] { return zip->content(entry); };
      content = co_await qv::runBlocking(decode);
    }
    co_await qv::fs::writeFile(target, std::move(content));
  }

  // 5. The package must hold the companion executable somewhere in its tree.
  std::function<bool(qv::fs::EntryKind, const std::string&)> accept = isPetExecutable;
  auto exe = co_await qv::fs::findFirst(staging, std::move(accept));
  if (!exe) {
    co_await qv::fs::removeRecursive(staging);
    throw UpdateError(kInvalidPackage);
  }

  // 6, 7. Swap: the old install folder goes (with retries, it may still be locked for a
  //       moment after the companion program was ended), the staging folder takes its
  //       place.
  const std::string installDir = winInstallDir();
  if (co_await qv::fs::directoryExists(installDir)) co_await _deleteWithRetry(installDir);
  co_await qv::fs::renameFolder(staging, winInstallDir());
}

qv::Task<void> LauncherScreenState::_deleteWithRetry(std::string folder) {
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    bool removed = true;
    try {
      co_await qv::fs::removeRecursive(folder);
    } catch (...) {
      removed = false;  // whatever the failure: try again after a pause
    }
    if (removed) co_return;
    co_await qv::delay(kDeleteRetryMs);
  }
  throw UpdateError(kOldFilesStuck);
}

}  // namespace quorvi
