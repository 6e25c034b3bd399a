// Recovery of the install folders. Each step is one rename or one removal, and each is
// decided from what is on disk at that moment, so a recovery that is itself cut short is
// taken up by the next one.
//
// Tasks are created as named locals and then awaited: GCC 12 destroys some temporaries
// of a co_await expression wrongly (a callable that owns memory, for one).
#include "install_folders.h"

#include <windows.h>

#include <vector>

#include "qv/fs.h"
#include "qv/unique_handle.h"
#include "qv/worker.h"

namespace quorvi {
namespace {

// Nothing but a version text is kept there; a longer file is not ours.
constexpr DWORD kMarkerLimit = 256;

struct FileTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { CloseHandle(h); }
};

// The marker's text; nothing when there is no marker (or no folder), or it is empty or
// too long to be one.
std::optional<std::string> readMarker(const std::string& path) {
  const std::wstring w = qv::fs::win32Path(path);
  qv::UniqueHandle<FileTraits> file(
      CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw qv::fs::FsError("cannot open " + path, e);
  }
  std::vector<char> text(kMarkerLimit + 1);
  DWORD read = 0;
  if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr))
    throw qv::fs::FsError("cannot read " + path, GetLastError());
  if (read == 0 || read > kMarkerLimit) return std::nullopt;
  return std::string(text.data(), read);
}

}  // namespace

std::string stagingFolder(const std::string& installDir) { return installDir + "_new"; }
std::string asideFolder(const std::string& installDir) { return installDir + "_old"; }
std::string packageFile(const std::string& installDir) { return installDir + "_download.zip"; }
std::string versionMarker(const std::string& folder) { return folder + "\\.quorvi-version"; }

qv::Task<std::optional<std::string>> recoverInstallFolders(std::string installDir, bool removePackage) {
  const std::string aside = asideFolder(installDir);
  auto probingAside = qv::fs::directoryExists(aside);
  if (co_await probingAside) {
    auto probingInstall = qv::fs::directoryExists(installDir);
    if (co_await probingInstall) {
      // The swap had finished: only the old copy's removal was left to do.
      auto removing = qv::fs::removeRecursive(aside);
      co_await removing;
    } else {
      // Cut between the two renames: the old install is the only whole one.
      auto restoring = qv::fs::renameFolder(aside, installDir);
      co_await restoring;
    }
  }

  const std::string staging = stagingFolder(installDir);
  auto probingStaging = qv::fs::directoryExists(staging);
  if (co_await probingStaging) {
    auto clearing = qv::fs::removeRecursive(staging);
    co_await clearing;
  }
  if (removePackage) {
    auto removing = qv::fs::removeFileIfPresent(packageFile(installDir));
    co_await removing;
  }

  auto reading = qv::runBlocking([marker = versionMarker(installDir)] { return readMarker(marker); });
  co_return co_await reading;
}

qv::Task<void> writeVersionMarker(std::string folder, std::string version) {
  auto writing = qv::fs::writeFile(versionMarker(folder), std::vector<uint8_t>(version.begin(), version.end()));
  co_await writing;
}

}  // namespace quorvi
