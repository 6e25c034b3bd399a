// The package installer: unpacks the downloaded archive into the staging folder beside
// the install folder, checks that it holds the companion executable, marks it with its
// version and swaps it in for the install folder. The swap is two renames, each whole or
// not at all: the old folder is renamed aside (which fails as a whole while one of its
// files is in use), the staging folder takes its place, and only then is the old folder
// removed. Ended between the two renames, the old install waits beside the empty place
// for the next start's recovery to put it back (install_folders.h).
#include "package_installer.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "companion.h"
#include "install_folders.h"
#include "launcher_texts.h"
#include "quiet_removal.h"
#include "update_error.h"
#include "qv/fs.h"
#include "qv/task_window.h"
#include "qv/worker.h"
#include "qv/zip.h"

namespace quorvi {
namespace {

// The old install may stay locked for a moment after the companion program was ended,
// and the new one while a scanner reads the executable that has just been written.
constexpr int kRenameAttempts = 6;
constexpr int64_t kRenameRetryMs = 500;
// Files are decoded and written on workers, never on the loop's thread, so the screen
// keeps drawing. A worker job costs more than writing a small file (about 0.7 ms each
// under Wine), so consecutive small files share one job, up to these bounds.
constexpr size_t kBatchFiles = 64;
constexpr uint64_t kBatchBytes = 4 << 20;
// Jobs that write (and later flush) at once: enough to keep the disk and the decoder
// busy while another job waits on the system, few enough to leave workers for the rest
// of the launcher. Each holds at most one decoded piece of an entry in memory.
constexpr size_t kJobsInFlight = 4;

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

// Two entries that Windows would take for one file or folder, one of them a file: their
// full paths (resolved as the system resolves them: "/" as "\\", "." and "..", trailing
// dots and spaces) compare equal without regard to case. A file also meets every folder
// that another entry's path passes through. Folders meeting folders are harmless.
bool namesCollide(const std::vector<qv::zip::Entry>& entries, const std::vector<std::string>& targets,
                  const std::string& staging) {
  struct Name {
    std::wstring path;
    bool file;
  };
  const auto stagingFull = fullPath(staging);
  if (!stagingFull) return true;
  const size_t rootLength = qv::fs::widen(*stagingFull).size();
  std::vector<Name> names;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto full = fullPath(targets[i]);
    if (!full) return true;
    std::wstring path = qv::fs::widen(*full);
    while (path.size() > rootLength && path.back() == L'\\') path.pop_back();
    names.push_back({path, !entries[i].isFolder});
    for (size_t cut = path.rfind(L'\\'); cut != std::wstring::npos && cut > rootLength; cut = path.rfind(L'\\', cut - 1))
      names.push_back({path.substr(0, cut), false});
  }
  auto compare = [](const Name& a, const Name& b) {
    return CompareStringOrdinal(a.path.data(), static_cast<int>(a.path.size()), b.path.data(),
                                static_cast<int>(b.path.size()), TRUE);
  };
  std::sort(names.begin(), names.end(), [&](const Name& a, const Name& b) { return compare(a, b) == CSTR_LESS_THAN; });
  for (size_t i = 1; i < names.size(); ++i)
    if ((names[i - 1].file || names[i].file) && compare(names[i - 1], names[i]) == CSTR_EQUAL) return true;
  return false;
}

std::function<void(InstallStep)>& stepHook() {
  static std::function<void(InstallStep)> hook;
  return hook;
}

void reached(InstallStep step) {
  if (stepHook()) stepHook()(step);
}

// The room the package takes once unpacked, in clusters: every file rounded up to whole
// clusters, one cluster for each folder (the staging folder itself included) and one for
// the version marker. Counting bytes alone lets thousands of small files pass a drive
// that they then fill. Saturates rather than wrapping.
uint64_t clustersNeeded(const qv::zip::Archive& zip, uint64_t clusterBytes) {
  const uint64_t cluster = std::max<uint64_t>(clusterBytes, 1);
  uint64_t total = 2;  // the staging folder and the marker
  auto add = [&total](uint64_t n) { total = n > UINT64_MAX - total ? UINT64_MAX : total + n; };
  std::set<std::string> folders;
  for (const qv::zip::Entry& entry : zip.entries()) {
    if (!entry.isFolder) add(entry.size / cluster + (entry.size % cluster != 0));
    // Every folder above the entry, and the entry itself when it is a folder.
    for (size_t end = entry.name.find_first_of("/\\"); end != std::string::npos;
         end = entry.name.find_first_of("/\\", end + 1))
      if (end > 0) folders.insert(entry.name.substr(0, end));
  }
  add(folders.size());
  return total;
}

// Renames from to to, trying again after a pause whatever the failure; throws the last
// attempt's error.
qv::Task<void> renameWithRetry(const std::string& from, const std::string& to) {
  std::exception_ptr error;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    error = nullptr;
    try {
      auto renaming = qv::fs::renameFolder(from, to);
      co_await renaming;
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) co_return;
    auto waiting = qv::delay(kRenameRetryMs);
    co_await waiting;
  }
  std::rethrow_exception(error);
}

}  // namespace

qv::Task<void> installPackage(std::string archivePath, std::string installDir, std::string version) {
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

  // One whole install and nothing else beside it but the package file being installed,
  // before the room is measured: a staging folder or an old copy left by an interrupted run must
  // not take the room of this one.
  auto recovering = recoverInstallFolders(installDir, false);
  co_await recovering;

  // A package that cannot fit on the drive is refused before anything is written, so
  // it can never fill the disk with a half-unpacked tree.
  const std::string staging = stagingFolder(installDir);
  auto measuring = qv::fs::freeSpace(staging);
  const qv::fs::Room room = co_await measuring;
  const uint64_t needed = clustersNeeded(*zip, room.clusterBytes);
  if (needed > room.freeBytes / std::max<uint64_t>(room.clusterBytes, 1))
    throw NoRoomError("not enough room on the drive: the package needs " + std::to_string(needed) +
                      " clusters of " + std::to_string(room.clusterBytes) + " bytes, " +
                      std::to_string(room.freeBytes) + " bytes are free");

  auto making = qv::fs::createDirectories(staging);
  co_await making;

  // Every entry's target is checked before anything is written, so a refused package
  // leaves nothing of itself behind, and no two jobs below can ever write one file.
  const std::vector<qv::zip::Entry>& entries = zip->entries();
  std::vector<std::string> targets;
  targets.reserve(entries.size());
  bool refused = false;
  for (const qv::zip::Entry& entry : entries) {
    targets.push_back(targetPath(staging, entry.name));
    if (!staysInside(targets.back(), staging)) {
      refused = true;
      break;
    }
  }
  if (refused || namesCollide(entries, targets, staging)) {
    auto removing = qv::fs::removeRecursive(staging);
    co_await removing;
    throw UpdateError(status::kInvalidPackage);
  }

  // The folders first, in archive order on one job: folder entries and the folders that
  // hold files. Creating them while several jobs write would let two jobs create one
  // folder at once, which a file system that only emulates case-insensitive names (Wine's)
  // may turn into two folders whose names differ in case.
  std::vector<std::string> folders;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string folder = entries[i].isFolder ? targets[i] : targets[i].substr(0, targets[i].rfind('\\'));
    if (seen.insert(folder).second) folders.push_back(std::move(folder));
  }
  auto makingFolders = qv::fs::createDirectories(std::move(folders));
  co_await makingFolders;

  // The files in the archive's order, a few jobs at once, each file created before its
  // content is decoded. Files are closed unflushed here and flushed all together below.
  // A failure stops new jobs; those in flight end before it is reported, the first in
  // archive order.
  std::vector<std::string> written;
  qv::TaskWindow unpacking(kJobsInFlight);
  for (size_t i = 0; i < entries.size() && !unpacking.failed();) {
    // This file and the small files after it go to one job.
    std::vector<qv::fs::FileFromProducer> batch;
    uint64_t batchBytes = 0;
    for (; i < entries.size() && batch.size() < kBatchFiles; ++i) {
      const qv::zip::Entry* entry = &entries[i];
      if (entry->isFolder) continue;
      if (!batch.empty() && batchBytes + entry->size > kBatchBytes) break;
      batch.push_back({targets[i], [zip, entry](const qv::fs::ByteSink& sink) { zip->extract(*entry, sink); }});
      written.push_back(targets[i]);
      batchBytes += entry->size;
    }
    if (batch.empty()) break;
    auto writing = qv::fs::writeFiles(std::move(batch), qv::fs::Flush::Later);
    auto adding = unpacking.add(std::move(writing));
    co_await adding;
  }
  auto unpacked = unpacking.finish();
  co_await unpacked;

  // Every file reaches the disk before the staging folder can become the install, so a
  // power cut after the swap never leaves an install of empty or partial files.
  auto flushing = qv::fs::flushFiles(std::move(written), kJobsInFlight);
  co_await flushing;

  // The package must hold the companion executable somewhere in its tree.
  std::function<bool(qv::fs::EntryKind, const std::string&)> accept = companion::isExecutable;
  auto searching = qv::fs::findFirst(staging, std::move(accept));
  if (!co_await searching) {
    auto removing = qv::fs::removeRecursive(staging);
    co_await removing;
    throw UpdateError(status::kInvalidPackage);
  }

  // The marker goes in last: the files it names are all there.
  auto marking = writeVersionMarker(staging, version);
  co_await marking;
  reached(InstallStep::MarkerWritten);

  // The swap. Recovery above left no old copy aside, so the old install goes there.
  const std::string aside = asideFolder(installDir);
  auto probingInstall = qv::fs::directoryExists(installDir);
  const bool hadInstall = co_await probingInstall;
  if (hadInstall) {
    auto moving = moveAsideWithRetry(installDir, aside);
    co_await moving;
    reached(InstallStep::MovedAside);
  }
  std::exception_ptr renameError;
  try {
    auto renaming = renameWithRetry(staging, installDir);
    co_await renaming;
  } catch (...) {
    renameError = std::current_exception();
  }
  if (renameError) {
    if (hadInstall) {
      // The old install goes back where it was; the staging folder stays for the next
      // run to clear. Should this fail too, the next start's recovery puts it back.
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
  reached(InstallStep::Swapped);
  if (hadInstall) {
    // Only disk space is at stake now: a copy that stays is cleared by the next recovery.
    auto removing = removeQuietly(aside, RemovalKind::Folder, "installer: cannot remove " + aside);
    co_await removing;
    reached(InstallStep::OldRemoved);
  }
}

qv::Task<void> moveAsideWithRetry(std::string folder, std::string aside) {
  bool moved = true;
  try {
    auto renaming = renameWithRetry(folder, aside);
    co_await renaming;
  } catch (...) {
    moved = false;
  }
  if (!moved) throw UpdateError(status::kOldFilesStuck);
}

void setInstallStepHookForTesting(std::function<void(InstallStep)> hook) { stepHook() = std::move(hook); }

}  // namespace quorvi
