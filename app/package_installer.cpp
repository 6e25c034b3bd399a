// The package installer: unpacks the downloaded archive into the staging folder beside
// the install folder, checks that it holds the companion executable, and swaps it in
// for the install folder. The swap is all or nothing: the old folder is renamed aside in
// one step (which fails as a whole while one of its files is in use), the staging folder
// takes its place, and only then is the old folder removed. Every failure leaves either
// the old install or the new one in place, whole.
#include "package_installer.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion.h"
#include "launcher_texts.h"
#include "quiet_removal.h"
#include "update_error.h"
#include "qv/fs.h"
#include "qv/worker.h"
#include "qv/zip.h"

namespace quorvi {
namespace {

constexpr const char* kStagingSuffix = "_new";
constexpr const char* kAsideSuffix = "_old";
// The old install may stay locked for a moment after the companion program was ended.
constexpr int kMoveAsideAttempts = 6;
constexpr int64_t kMoveAsideRetryMs = 500;
// Files are decoded and written on workers, never on the loop's thread, so the screen
// keeps drawing. A worker job costs more than writing a small file (about 0.7 ms each
// under Wine), so consecutive small files share one job, up to these bounds.
constexpr size_t kBatchFiles = 64;
constexpr uint64_t kBatchBytes = 4 << 20;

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

// The entry's target path: the staging folder, a backslash, the name with "/" as "\".
std::string targetPath(const std::string& staging, const std::string& name) {
  std::string relative = name;
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return staging + "\\" + relative;
}

// Removes an old install folder that is no longer needed.
qv::Task<void> removeOldInstall(const std::string& folder) {
  return removeQuietly(folder, RemovalKind::Folder, "installer: cannot remove " + folder);
}

}  // namespace

qv::Task<void> installPackage(std::string archivePath, std::string installDir) {
  // The directory, read on a worker. Only this step is guarded: whatever fails here,
  // nothing on disk has been touched yet.
  std::shared_ptr<const qv::zip::Archive> zip;
  bool readable = true;
  try {
    auto opening = qv::runBlocking([archivePath] {
      return std::make_shared<const qv::zip::Archive>(qv::zip::Archive::open(archivePath));
    });
    zip = co_await opening;
  } catch (...) {
    readable = false;
  }
  if (!readable) throw UpdateError(status::kUnreadableArchive);

  // A package that cannot fit on the drive is refused before anything is written, so
  // it can never fill the disk with a half-unpacked tree.
  const std::string staging = installDir + kStagingSuffix;
  auto measuring = qv::fs::freeSpace(staging);
  const uint64_t room = co_await measuring;
  if (zip->totalSize() > room) throw UpdateError(status::kInvalidPackage);

  // A fresh staging folder; one left by an earlier run goes first.
  auto probing = qv::fs::directoryExists(staging);
  if (co_await probing) {
    auto clearing = qv::fs::removeRecursive(staging);
    co_await clearing;
  }
  auto making = qv::fs::createDirectories(staging);
  co_await making;

  // The entries in the archive's order, each file created before its content is
  // decoded, and flushed and closed before the next entry begins.
  const std::vector<qv::zip::Entry>& entries = zip->entries();
  for (size_t i = 0; i < entries.size();) {
    const std::string target = targetPath(staging, entries[i].name);
    if (!staysInside(target, staging)) {
      auto removing = qv::fs::removeRecursive(staging);
      co_await removing;
      throw UpdateError(status::kInvalidPackage);
    }
    if (entries[i].isFolder) {
      auto creating = qv::fs::createDirectories(target);
      co_await creating;
      ++i;
      continue;
    }
    // This file and the small files right after it, up to a folder entry or a name
    // that must be refused, go to one job.
    std::vector<qv::fs::FileFromProducer> batch;
    uint64_t batchBytes = 0;
    std::string next = target;
    do {
      const qv::zip::Entry* entry = &entries[i];
      batch.push_back({std::move(next), [zip, entry](const qv::fs::ByteSink& sink) { zip->extract(*entry, sink); }});
      batchBytes += entry->size;
      ++i;
      if (i == entries.size() || entries[i].isFolder || batch.size() == kBatchFiles ||
          batchBytes + entries[i].size > kBatchBytes)
        break;
      next = targetPath(staging, entries[i].name);
    } while (staysInside(next, staging));
    auto writing = qv::fs::writeFiles(std::move(batch));
    co_await writing;
  }

  // The package must hold the companion executable somewhere in its tree.
  std::function<bool(qv::fs::EntryKind, const std::string&)> accept = companion::isExecutable;
  auto searching = qv::fs::findFirst(staging, std::move(accept));
  if (!co_await searching) {
    auto removing = qv::fs::removeRecursive(staging);
    co_await removing;
    throw UpdateError(status::kInvalidPackage);
  }

  // The swap. An old folder left aside by an earlier run goes first; if it cannot, the
  // move aside below fails and reports it.
  const std::string aside = installDir + kAsideSuffix;
  auto probingAside = qv::fs::directoryExists(aside);
  if (co_await probingAside) {
    auto removing = removeOldInstall(aside);
    co_await removing;
  }

  auto probingInstall = qv::fs::directoryExists(installDir);
  const bool hadInstall = co_await probingInstall;
  if (hadInstall) {
    auto moving = moveAsideWithRetry(installDir, aside);
    co_await moving;
  }
  std::exception_ptr renameError;
  try {
    auto renaming = qv::fs::renameFolder(staging, installDir);
    co_await renaming;
  } catch (...) {
    renameError = std::current_exception();
  }
  if (renameError) {
    if (hadInstall) {
      // The old install goes back where it was; the staging folder stays for the next run.
      std::string putBackError;
      try {
        auto restoring = qv::fs::renameFolder(aside, installDir);
        co_await restoring;
      } catch (const std::exception& e) {
        putBackError = e.what();
      }
      if (!putBackError.empty()) qv::loop().debugLine("installer: cannot put the old install back: " + putBackError);
    }
    std::rethrow_exception(renameError);
  }
  if (hadInstall) {
    auto removing = removeOldInstall(aside);
    co_await removing;
  }
}

qv::Task<void> moveAsideWithRetry(std::string folder, std::string aside) {
  for (int attempt = 0; attempt < kMoveAsideAttempts; ++attempt) {
    bool moved = true;
    try {
      auto renaming = qv::fs::renameFolder(folder, aside);
      co_await renaming;
    } catch (...) {
      moved = false;  // whatever the failure: try again after a pause
    }
    if (moved) co_return;
    auto waiting = qv::delay(kMoveAsideRetryMs);
    co_await waiting;
  }
  throw UpdateError(status::kOldFilesStuck);
}

}  // namespace quorvi
