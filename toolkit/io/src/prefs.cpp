// The preference store: one JSON object in
// %APPDATA%\<CompanyName>\<ProductName>\preferences.json, loaded once per process and
// replaced whole on every write.
//
// Tasks are created as named locals and then awaited: GCC 12 destroys some temporaries
// of a co_await expression wrongly (a callable that owns memory, for one).
#include "qv/prefs.h"

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "qv/appinfo.h"
#include "qv/fs.h"
#include "qv/worker.h"
#include "unique_handle.h"
#include "win_error.h"

namespace qv::prefs {
namespace {

using fs::narrow;
using fs::widen;
using io::UniqueFile;

std::unique_ptr<Preferences> g_instance;
bool g_loading = false;
std::string g_loadError;
std::vector<std::function<void()>> g_waiters;

// Writes run on worker threads; each carries the generation of the snapshot it writes,
// and one that finds a newer snapshot already on disk has nothing left to do.
std::mutex g_writeMutex;
uint64_t g_snapshots = 0;
uint64_t g_written = 0;

// %APPDATA%, or the roaming folder of the user's profile when the variable is not an
// absolute path: a relative one would put the store beside the working folder.
std::string roamingFolder() {
  if (auto folder = fs::userFolder("APPDATA", CSIDL_APPDATA)) return *folder;
  throw PrefsError("cannot find the roaming application-data folder");
}

// A store of a few keys is a few hundred bytes; anything past this is not ours to parse,
// and reading it whole would cost the start-up its memory and seconds.
constexpr uint64_t kMaxFileSize = 1 << 20;

// What lies at the store's path: nothing, the file's bytes, or something that cannot be
// the store (why says what, for the debug line).
struct Stored {
  std::optional<std::string> text;
  std::string why;  // not empty when what is there is unusable
};

bool isFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Stored readStored(const std::wstring& path) {
  if (isFolder(path)) return {std::nullopt, "is a folder"};
  UniqueFile f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return {std::nullopt, "cannot be opened: " + io::systemMessage(e)};
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.get(), &size)) return {std::nullopt, "cannot be read: " + io::systemMessage(GetLastError())};
  if (static_cast<uint64_t>(size.QuadPart) > kMaxFileSize) return {std::nullopt, "is larger than 1 MiB"};
  // The file may grow after its size was taken: never hold more than the limit allows.
  std::string out;
  char buffer[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr))
      return {std::nullopt, "cannot be read: " + io::systemMessage(GetLastError())};
    if (n == 0) return {std::move(out), {}};
    if (n > kMaxFileSize - out.size()) return {std::nullopt, "is larger than 1 MiB"};
    out.append(buffer, n);
  }
}

// A folder at the store's path would refuse every write. An empty one holds nothing and
// is removed; one with content is not ours to delete, so it is moved aside under a free
// name beside the store. Returns what was done, for the debug line (empty: nothing was
// in the way). Throws PrefsError when the folder stays.
std::string clearFolderInTheWay(const std::wstring& path) {
  if (!isFolder(path)) return {};
  // Removes an empty folder only; a link to a folder goes as a link, its target stays.
  if (RemoveDirectoryW(path.c_str())) return "removed the empty folder at " + narrow(path);
  for (int i = 1; i <= 100; ++i) {
    std::wstring aside = path + L".damaged" + (i == 1 ? L"" : L"-" + std::to_wstring(i));
    if (MoveFileExW(path.c_str(), aside.c_str(), 0)) return "moved the folder at " + narrow(path) + " to " + narrow(aside);
    DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS)
      throw PrefsError("cannot move the folder " + narrow(path) + " aside: " + io::systemMessage(e));
  }
  throw PrefsError("cannot move the folder " + narrow(path) + " aside: every spare name is taken");
}

// Writes the text to a temporary file beside the store and moves it over the store in
// one step, so a reader finds either the old or the new file, never half of one.
// Returns 0, or the system's error code of the step that failed.
DWORD replaceFile(const std::wstring& path, const std::string& text, uint64_t generation) {
  std::wstring temp = path + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                      std::to_wstring(generation) + L".tmp";
  bool ok = false;
  {
    UniqueFile f(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return GetLastError();
    DWORD written = 0;
    ok = WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size() && FlushFileBuffers(f.get()) && CloseHandle(f.release());
  }
  if (ok) ok = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  DWORD error = ok ? 0 : GetLastError();
  if (!ok) DeleteFileW(temp.c_str());
  return ok ? 0 : (error ? error : ERROR_WRITE_FAULT);
}

void wakeWaiters() {
  for (auto& w : g_waiters) loop().post(std::move(w));
  g_waiters.clear();
}

}  // namespace

Task<Preferences*> Preferences::instance() {
  if (g_instance) co_return g_instance.get();
  if (g_loading) {
    // Another caller is loading the store: share its outcome.
    co_await Completion<bool>([](Completion<bool>::Resolve resolve) {
      g_waiters.push_back([resolve] { resolve(true); });
    });
    if (g_instance) co_return g_instance.get();
    throw PrefsError(g_loadError);
  }

  g_loading = true;
  std::string error;
  std::unique_ptr<Preferences> store;
  try {
    appinfo::AppInfo info;
    try {
      auto reading = appinfo::read();
      info = co_await reading;
    } catch (const std::exception& e) {
      throw PrefsError(std::string("cannot name the preference folder: ") + e.what());
    }
    std::string path = roamingFolder() + "\\" + info.companyName + "\\" + info.productName + "\\preferences.json";
    auto loading = runBlocking([w = widen(path)] { return readStored(w); });
    Stored stored = co_await loading;
    store = std::make_unique<Preferences>();
    store->path_ = path;
    std::string damage = stored.why;
    if (stored.text) {
      auto doc = nlohmann::json::parse(*stored.text, nullptr, false);
      if (doc.is_discarded() || !doc.is_object()) {
        damage = "holds no JSON object";
      } else {
        for (auto it = doc.begin(); it != doc.end(); ++it) store->json_[it.key()] = it.value().dump();
      }
    }
    // Nothing in it can be trusted; starting empty lets the next write repair it.
    if (!damage.empty()) loop().debugLine("preferences: " + path + " " + damage + "; starting empty");
  } catch (const std::exception& e) {
    error = e.what();
  }
  g_loading = false;
  if (!error.empty() || !store) {
    g_loadError = error.empty() ? "cannot load the preferences" : error;
    wakeWaiters();
    throw PrefsError(g_loadError);
  }
  g_instance = std::move(store);
  wakeWaiters();
  co_return g_instance.get();
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  auto it = json_.find(key);
  if (it == json_.end()) return std::nullopt;
  auto value = nlohmann::json::parse(it->second, nullptr, false);
  if (!value.is_string()) {
    loop().debugLine("preferences: the value of " + key + " is not a text; taken as absent");
    return std::nullopt;
  }
  return value.get<std::string>();
}

Task<void> Preferences::setString(std::string key, std::string value) {
  std::string text;
  try {
    json_[key] = nlohmann::json(value).dump();
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [k, v] : json_) doc[k] = nlohmann::json::parse(v);
    text = doc.dump(2);
  } catch (const std::exception& e) {
    // A text that is not valid UTF-8 cannot be stored as JSON.
    throw PrefsError("cannot store the preference " + key + ": " + e.what());
  }
  uint64_t generation = ++g_snapshots;
  std::string folder = path_.substr(0, path_.rfind('\\'));
  std::string folderError;
  try {
    auto creating = fs::createDirectories(folder);
    co_await creating;
  } catch (const fs::FsError& e) {
    folderError = e.what();
  }
  if (!folderError.empty()) throw PrefsError("cannot write the preferences: " + folderError);
  auto writing = runBlocking([path = widen(path_), text = std::move(text), generation] {
    std::lock_guard lock(g_writeMutex);
    if (generation < g_written) return std::string();  // a newer snapshot is already on disk
    std::string cleared = clearFolderInTheWay(path);
    if (DWORD e = replaceFile(path, text, generation))
      throw PrefsError("cannot write " + narrow(path) + ": " + io::systemMessage(e));
    g_written = generation;
    return cleared;
  });
  std::string cleared = co_await writing;
  if (!cleared.empty()) loop().debugLine("preferences: " + cleared);
}

void Preferences::resetForTesting() {
  g_instance.reset();
  g_loading = false;
  g_waiters.clear();
}

}  // namespace qv::prefs
