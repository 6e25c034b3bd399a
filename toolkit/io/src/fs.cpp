// File-system services on Win32. Every operation runs on a worker thread and reports
// failures as FsError with the system's message and code. Paths are used as given: they
// are not normalised and get no long-path prefix, so the system's own rules for "/" and
// ".." apply, as they do for any plain Win32 path.
#include "qv/fs.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "qv/worker.h"
#include "unique_handle.h"
#include "win_error.h"

namespace qv::fs {
namespace {

using io::UniqueFile;
using io::UniqueFind;

[[noreturn]] void fail(const std::string& what, const std::wstring& path, DWORD code) {
  throw FsError(what + " " + narrow(path) + ": " + io::systemMessage(code), code);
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

  std::optional<std::string> run(const std::wstring& root) {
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
    std::string utf8 = narrow(path);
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

void makeFolders(const std::wstring& path) {
  if (path.empty()) return;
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
    if (!parent.empty() && parent != path && !(parent.size() == 2 && parent[1] == L':')) {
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

}  // namespace

Task<bool> directoryExists(std::string path) {
  return runBlocking([path = std::move(path)]() -> bool {
    std::wstring w = widen(path);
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
    return Walker(std::move(accept)).run(widen(root));
  });
}

Task<void> removeRecursive(std::string path) {
  return runBlocking([path = std::move(path)] {
    std::wstring w = widen(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) fail("cannot delete", w, GetLastError());
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) fail("cannot delete", w, ERROR_DIRECTORY);
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) removeFolderLink(w, a);  // only the link itself
    else removeTree(w);
  });
}

Task<void> createDirectories(std::string path) {
  return runBlocking([path = std::move(path)] { makeFolders(widen(path)); });
}

Task<void> createFile(std::string path) {
  return runBlocking([path = std::move(path)] {
    std::wstring w = widen(path);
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
    std::wstring w = widen(path);
    UniqueFile f(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) fail("cannot open", w, GetLastError());
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(f.get(), bytes.data() + done, chunk, &written, nullptr)) fail("cannot write", w, GetLastError());
      done += written;
    }
    if (!FlushFileBuffers(f.get())) fail("cannot flush", w, GetLastError());
    if (!CloseHandle(f.release())) fail("cannot close", w, GetLastError());
  });
}

Task<void> renameFolder(std::string from, std::string to) {
  return runBlocking([from = std::move(from), to = std::move(to)] {
    std::wstring wf = widen(from), wt = widen(to);
    // No MOVEFILE_COPY_ALLOWED: a rename that would have to copy across volumes fails
    // instead of leaving a half-copied tree behind.
    if (!MoveFileExW(wf.c_str(), wt.c_str(), 0)) fail("cannot rename " + from + " to", wt, GetLastError());
  });
}

}  // namespace qv::fs
