// File-system services on Win32. Every operation runs on a worker thread and reports
// failures as FsError with the system's message and code. Absolute paths are turned into
// their \\?\ form (after the system's own resolution of "/", "." and "..", which that form
// would skip), so the long-path limit of the system's settings never applies; the
// program's manifest declares long-path awareness as well.
#include "qv/fs.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "qv/task_window.h"
#include "qv/worker.h"
#include "unique_handle.h"
#include "win_error.h"

namespace qv::fs {
namespace {

using io::UniqueFile;
using io::UniqueFind;

const std::wstring kLongPrefix = L"\\\\?\\";
const std::wstring kLongUncPrefix = L"\\\\?\\UNC\\";

// A path as people write it: the \\?\ prefix taken off again.
std::wstring plain(const std::wstring& path) {
  if (path.rfind(kLongUncPrefix, 0) == 0) return L"\\\\" + path.substr(kLongUncPrefix.size());
  if (path.rfind(kLongPrefix, 0) == 0) return path.substr(kLongPrefix.size());
  return path;
}

[[noreturn]] void fail(const std::string& what, const std::wstring& path, DWORD code) {
  throw FsError(what + " " + narrow(plain(path)) + ": " + io::systemMessage(code), code);
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "dir" + "\" + name, without doubling a separator the caller already put at the end.
std::wstring join(const std::wstring& dir, const std::wstring& name) {
  if (!dir.empty() && isSeparator(dir.back())) return dir + name;
  return dir + L"\\" + name;
}

bool isDotEntry(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == 0) || (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}

// What a path is once links are followed: nullopt when the target is missing (a broken
// link), else whether it is a folder, and the folder's identity for the cycle guard.
struct Target {
  bool folder = false;
  DWORD volume = 0;
  uint64_t index = 0;
};

std::optional<Target> resolve(const std::wstring& path) {
  // FILE_FLAG_BACKUP_SEMANTICS opens folders too; without FILE_FLAG_OPEN_REPARSE_POINT
  // the open follows links to what they point to.
  UniqueFile h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  Target t;
  t.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  t.volume = info.dwVolumeSerialNumber;
  t.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return t;
}

// Walks the folders depth first, offering each entry before descending into it (the
// order a recursive listing yields). `ancestors` holds the identities of the folders on
// the current descent, so a link back up the tree is reported but not entered again.
class Walker {
 public:
  explicit Walker(std::function<bool(EntryKind, const std::string&)> accept)
      : accept_(std::move(accept)) {}

  // Walks `root` (the Win32 form of `given`) and reports paths that begin with `given`.
  std::optional<std::string> run(const std::wstring& root, const std::string& given) {
    root_ = root;
    given_ = given;
    if (auto t = resolve(root)) ancestors_.push_back(*t);
    walk(root);
    return std::move(found_);
  }

 private:
  // Returns true when an entry was accepted (the walk ends there).
  bool walk(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    std::wstring pattern = join(dir, L"*");
    UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
      DWORD e = GetLastError();
      if (e == ERROR_FILE_NOT_FOUND) return false;  // nothing at all, not even "."
      fail("cannot list", dir, e);
    }
    for (;;) {
      if (!isDotEntry(data.cFileName) && visit(join(dir, data.cFileName), data.dwFileAttributes)) return true;
      if (!FindNextFileW(find.get(), &data)) {
        DWORD e = GetLastError();
        if (e == ERROR_NO_MORE_FILES) return false;
        fail("cannot list", dir, e);
      }
    }
  }

  bool visit(const std::wstring& path, DWORD attributes) {
    EntryKind kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
    std::optional<Target> target;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link counts as what it points to; a link whose target is gone stays a link.
      target = resolve(path);
      kind = !target ? EntryKind::Link : target->folder ? EntryKind::Folder : EntryKind::File;
    }
    std::string utf8 = given_ + narrow(path.substr(root_.size()));
    if (accept_(kind, utf8)) {
      found_ = std::move(utf8);
      return true;
    }
    if (kind != EntryKind::Folder) return false;
    if (!target) target = resolve(path);
    if (target) {
      for (const auto& a : ancestors_)
        if (a.volume == target->volume && a.index == target->index) return false;
      ancestors_.push_back(*target);
    }
    bool done = walk(path);
    if (target) ancestors_.pop_back();
    return done;
  }

  std::function<bool(EntryKind, const std::string&)> accept_;
  std::wstring root_;
  std::string given_;
  std::vector<Target> ancestors_;
  std::optional<std::string> found_;
};

void removeTree(const std::wstring& dir);

void removeFile(const std::wstring& path, DWORD attributes) {
  if (DeleteFileW(path.c_str())) return;
  DWORD e = GetLastError();
  // A read-only file is removed too: the folder goes away with everything below it.
  if (e == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) && DeleteFileW(path.c_str()))
    return;
  fail("cannot delete", path, e);
}

void removeEmptyFolder(const std::wstring& path, DWORD attributes) {
  if (RemoveDirectoryW(path.c_str())) return;
  DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) && RemoveDirectoryW(path.c_str()))
    return;
  fail("cannot delete", path, e);
}

// Removes a link to a folder, never what it points to. Windows removes such a link with
// RemoveDirectoryW; Wine's links are Unix links, which RemoveDirectoryW takes for their
// target folder and DeleteFileW unlinks (on Windows DeleteFileW refuses any folder, so
// trying it first is harmless there).
void removeFolderLink(const std::wstring& path, DWORD attributes) {
  if (DeleteFileW(path.c_str())) return;
  removeEmptyFolder(path, attributes);
}

void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  std::wstring pattern = join(dir, L"*");
  UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) fail("cannot list", dir, e);
  } else {
    for (;;) {
      if (!isDotEntry(data.cFileName)) {
        std::wstring path = join(dir, data.cFileName);
        DWORD a = data.dwFileAttributes;
        if (a & FILE_ATTRIBUTE_DIRECTORY) {
          // A linked folder is unlinked, never emptied: its target lies outside the tree.
          if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) removeTree(path);
          else removeFolderLink(path, a);
        } else {
          removeFile(path, a);
        }
      }
      if (!FindNextFileW(find.get(), &data)) {
        DWORD e = GetLastError();
        if (e == ERROR_NO_MORE_FILES) break;
        fail("cannot list", dir, e);
      }
    }
  }
  find.reset();  // a folder cannot be removed while it is being listed
  removeEmptyFolder(dir, GetFileAttributesW(dir.c_str()));
}

std::wstring parentOf(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  while (end > 0 && !isSeparator(path[end - 1])) --end;
  while (end > 0 && isSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

// A drive ("C:"), a share ("\\\\server\\share") or nothing: what cannot be created.
bool isRoot(const std::wstring& path) {
  std::wstring p = plain(path);
  while (!p.empty() && isSeparator(p.back())) p.pop_back();
  if (p.empty() || (p.size() == 2 && p[1] == L':')) return true;
  if (p.rfind(L"\\\\", 0) == 0) return std::count(p.begin() + 2, p.end(), L'\\') <= 1;
  return false;
}

void makeFolders(const std::wstring& path) {
  if (isRoot(path)) return;
  if (CreateDirectoryW(path.c_str(), nullptr)) return;
  DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return;
    fail("cannot create folder", path, e);
  }
  if (e == ERROR_PATH_NOT_FOUND) {
    std::wstring parent = parentOf(path);
    // A drive root ("C:") or an empty parent cannot be created: report the original error.
    if (!isRoot(parent) && parent != path) {
      makeFolders(parent);
      if (CreateDirectoryW(path.c_str(), nullptr)) return;
      e = GetLastError();
      if (e == ERROR_ALREADY_EXISTS) {
        DWORD a = GetFileAttributesW(path.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return;
      }
    }
  }
  fail("cannot create folder", path, e);
}

UniqueFile createNew(const std::wstring& path) {
  return UniqueFile(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

UniqueFile createTruncating(const std::wstring& path) {
  return UniqueFile(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

void writeAll(HANDLE f, const std::wstring& path, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(f, data + done, chunk, &written, nullptr)) fail("cannot write", path, GetLastError());
    done += written;
  }
}

void flushAndClose(UniqueFile& f, const std::wstring& path) {
  if (!FlushFileBuffers(f.get())) fail("cannot flush", path, GetLastError());
  if (!CloseHandle(f.release())) fail("cannot close", path, GetLastError());
}

// One file of writeFiles(): created with its parents, filled by the producer, flushed
// (unless the caller flushes later) and closed. The handle closes on every way out, so a
// failed file is never left open.
void writeFromProducer(const std::string& path, const std::function<void(const ByteSink&)>& produce, Flush flush) {
  std::wstring w = win32Path(path);
  UniqueFile f = createTruncating(w);
  if (!f) {
    DWORD e = GetLastError();
    if (e != ERROR_PATH_NOT_FOUND) fail("cannot create file", w, e);
    makeFolders(parentOf(w));
    f = createTruncating(w);
    if (!f) fail("cannot create file", w, GetLastError());
  }
  HANDLE h = f.get();
  if (produce) produce([h, &w](std::span<const uint8_t> piece) { writeAll(h, w, piece.data(), piece.size()); });
  if (flush == Flush::EachFile) {
    flushAndClose(f, w);
  } else if (!CloseHandle(f.release())) {
    fail("cannot close", w, GetLastError());
  }
}

// The system flushes a file's cached data through any handle with write access, so a
// file written and closed earlier is flushed by opening it again. Reopening was measured
// against keeping every written file open until its flush: no slower under Wine, and it
// holds no thousands of handles (each one a file descriptor there) through an install.
void flushByPath(const std::string& path) {
  std::wstring w = win32Path(path);
  UniqueFile f(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
  if (!f) fail("cannot open for flushing", w, GetLastError());
  flushAndClose(f, w);
}

// Windows refuses to rename a folder while a file below it is open without delete
// sharing (a running program's image, say), so the folder moves whole or not at all.
// Some file systems, Wine's among them, let such a rename through and move the files
// from under the program that holds them; the same test is made here first, by asking
// each file for delete access, which any such open handle refuses. The handles are
// closed again before the rename. Linked folders are not entered: they move as links.
void requireNothingInUse(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileExW(join(dir, L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
  if (!find) return;  // nothing to look at: the rename itself reports a missing folder
  do {
    if (isDotEntry(data.cFileName)) continue;
    std::wstring path = join(dir, data.cFileName);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) requireNothingInUse(path);
      continue;
    }
    UniqueFile probe(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!probe && GetLastError() == ERROR_SHARING_VIOLATION) fail("cannot move (in use)", path, ERROR_SHARING_VIOLATION);
  } while (FindNextFileW(find.get(), &data));
}

std::mutex g_freeSpaceForTestingLock;
std::optional<Room> g_freeSpaceForTesting;

std::optional<Room> freeSpaceForTesting() {
  std::lock_guard<std::mutex> hold(g_freeSpaceForTestingLock);
  return g_freeSpaceForTesting;
}

}  // namespace

// The form handed to Win32 (see the file comment). Paths already in a \\?\ or \\.\ form
// and relative paths keep their text, "/" aside.
bool isAbsolute(const std::string& p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (p.size() >= 3 && letter(p[0]) && p[1] == ':' && sep(p[2])) return true;
  return p.size() >= 3 && sep(p[0]) && sep(p[1]) && !sep(p[2]);
}

std::optional<std::string> userFolder(const std::string& variable, int csidl) {
  if (auto v = getEnv(variable); v && isAbsolute(*v)) return *v;
  // SHGetFolderPathW rather than SHGetKnownFolderPath: the same folder, without COM's
  // allocator (and so without ole32) for the returned text.
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, path)))
    return std::nullopt;
  return narrow(path);
}

std::wstring win32Path(const std::string& path) {
  std::wstring w = widen(path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  const bool drive = w.size() >= 3 && w[1] == L':' && w[2] == L'\\' &&
                     ((w[0] >= L'A' && w[0] <= L'Z') || (w[0] >= L'a' && w[0] <= L'z'));
  const bool unc = w.size() >= 3 && w[0] == L'\\' && w[1] == L'\\' && w[2] != L'\\';
  if (!drive && !unc) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return w;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) {
    // A device name inside the path resolves to \\.\<device>: leave that to the system.
    if (full.size() > 2 && (full[2] == L'.' || full[2] == L'?')) return full;
    return kLongUncPrefix + full.substr(2);
  }
  return kLongPrefix + full;
}


Task<bool> directoryExists(std::string path) {
  return runBlocking([path = std::move(path)]() -> bool {
    std::wstring w = win32Path(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      DWORD e = GetLastError();
      if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
      fail("cannot query", w, e);
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    auto target = resolve(w);
    return target && target->folder;
  });
}

Task<std::optional<std::string>> findFirst(std::string root,
                                           std::function<bool(EntryKind, const std::string&)> accept) {
  return runBlocking([root = std::move(root), accept = std::move(accept)]() mutable {
    return Walker(std::move(accept)).run(win32Path(root), root);
  });
}

Task<void> removeRecursive(std::string path) {
  return runBlocking([path = std::move(path)] {
    std::wstring w = win32Path(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) fail("cannot delete", w, GetLastError());
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) fail("cannot delete", w, ERROR_DIRECTORY);
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) removeFolderLink(w, a);  // only the link itself
    else removeTree(w);
  });
}

Task<void> createDirectories(std::string path) {
  return runBlocking([path = std::move(path)] { makeFolders(win32Path(path)); });
}

Task<void> createDirectories(std::vector<std::string> paths) {
  return runBlocking([paths = std::move(paths)] {
    for (const std::string& path : paths) makeFolders(win32Path(path));
  });
}

Task<void> createFile(std::string path) {
  return runBlocking([path = std::move(path)] {
    std::wstring w = win32Path(path);
    UniqueFile f = createNew(w);
    if (f) return;
    DWORD e = GetLastError();
    if (e == ERROR_PATH_NOT_FOUND) {
      makeFolders(parentOf(w));
      f = createNew(w);
      if (f) return;
      e = GetLastError();
    }
    // An existing file is left as it is; an existing folder of that name is a failure.
    DWORD a = GetFileAttributesW(w.c_str());
    if ((e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS || e == ERROR_ACCESS_DENIED) &&
        a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY))
      return;
    fail("cannot create file", w, e);
  });
}

Task<void> writeFile(std::string path, std::vector<uint8_t> bytes) {
  return runBlocking([path = std::move(path), bytes = std::move(bytes)] {
    std::wstring w = win32Path(path);
    UniqueFile f = createTruncating(w);
    if (!f) fail("cannot open", w, GetLastError());
    writeAll(f.get(), w, bytes.data(), bytes.size());
    flushAndClose(f, w);
  });
}

Task<void> renameFolder(std::string from, std::string to) {
  return runBlocking([from = std::move(from), to = std::move(to)] {
    std::wstring wf = win32Path(from), wt = win32Path(to);
    requireNothingInUse(wf);
    // No MOVEFILE_COPY_ALLOWED: a rename that would have to copy across volumes fails
    // instead of leaving a half-copied tree behind.
    if (!MoveFileExW(wf.c_str(), wt.c_str(), 0)) fail("cannot rename " + from + " to", wt, GetLastError());
  });
}

Task<void> removeFileIfPresent(std::string path) {
  return runBlocking([path = std::move(path)] {
    std::wstring w = win32Path(path);
    if (DeleteFileW(w.c_str())) return;
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) fail("cannot delete", w, e);
  });
}

Task<void> writeFiles(std::vector<FileFromProducer> files, Flush flush) {
  return runBlocking([files = std::move(files), flush]() mutable {
    // The producers are let go here, before the result reaches the loop, so whatever
    // they hold (an open archive) is released by the time the caller goes on.
    auto batch = std::move(files);
    for (FileFromProducer& file : batch) {
      auto produce = std::move(file.produce);
      file.produce = nullptr;
      writeFromProducer(file.path, produce, flush);
    }
  });
}

Task<void> flushFiles(std::vector<std::string> paths, size_t parallel) {
  // A run per job, so that the jobs are few (each costs more than a small file's flush)
  // and every worker gets a share.
  parallel = std::max<size_t>(parallel, 1);
  const size_t perJob = std::max<size_t>((paths.size() + parallel - 1) / parallel, 1);
  TaskWindow flushing(parallel);
  for (size_t first = 0; first < paths.size() && !flushing.failed(); first += perJob) {
    std::vector<std::string> run(paths.begin() + first, paths.begin() + std::min(paths.size(), first + perJob));
    auto job = runBlocking([run = std::move(run)] {
      for (const std::string& path : run) flushByPath(path);
    });
    auto adding = flushing.add(std::move(job));
    co_await adding;
  }
  auto finishing = flushing.finish();
  co_await finishing;
}

struct FileWriter::State {
  std::wstring path;
  UniqueFile file;
};

FileWriter::FileWriter() : state_(std::make_shared<State>()) {}
// A call still running holds the state too: the handle closes when the last owner goes.
FileWriter::~FileWriter() = default;

Task<void> FileWriter::open(std::string path) {
  return runBlocking([state = state_, path = std::move(path)] {
    state->path = win32Path(path);
    state->file = createTruncating(state->path);
    if (!state->file && GetLastError() == ERROR_PATH_NOT_FOUND) {
      makeFolders(parentOf(state->path));
      state->file = createTruncating(state->path);
    }
    if (!state->file) fail("cannot create file", state->path, GetLastError());
  });
}

Task<void> FileWriter::append(std::vector<Bytes> pieces) {
  return runBlocking([state = state_, pieces = std::move(pieces)] {
    if (!state->file) fail("cannot write", state->path, ERROR_INVALID_HANDLE);
    for (const auto& bytes : pieces) writeAll(state->file.get(), state->path, bytes.data(), bytes.size());
  });
}

Task<void> FileWriter::close() {
  return runBlocking([state = state_] {
    if (!state->file) return;
    flushAndClose(state->file, state->path);
  });
}

Task<Room> freeSpace(std::string path) {
  return runBlocking([path = std::move(path)]() -> Room {
    if (auto fake = freeSpaceForTesting()) return *fake;
    std::wstring w = win32Path(path);
    for (;;) {
      ULARGE_INTEGER available{};
      std::wstring folder = isSeparator(w.back()) ? w : w + L"\\";  // UNC roots need the separator
      if (GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        // The cluster size is known only for the volume's root.
        std::wstring root(folder.size() + 1, L'\0');
        if (!GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())))
          fail("cannot find the volume of", w, GetLastError());
        root.resize(wcslen(root.c_str()));
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
        if (!GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
          fail("cannot query the cluster size of", root, GetLastError());
        return Room{available.QuadPart, static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector};
      }
      DWORD e = GetLastError();
      std::wstring parent = parentOf(w);
      // A folder that does not exist yet: ask about the folder it will be made in.
      if ((e != ERROR_PATH_NOT_FOUND && e != ERROR_FILE_NOT_FOUND) || parent.empty() || parent == w)
        fail("cannot query the free space of", w, e);
      w = parent;
    }
  });
}

void setFreeSpaceForTesting(std::optional<Room> room) {
  std::lock_guard<std::mutex> hold(g_freeSpaceForTestingLock);
  g_freeSpaceForTesting = room;
}

}  // namespace qv::fs
