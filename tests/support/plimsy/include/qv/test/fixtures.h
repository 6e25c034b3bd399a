// Test fixtures for the launcher's outside world: temporary folders, environment
// variables of the test process (inherited by every program it starts), the stand-in
// programs built into bin/support/, and the companion processes a test starts.
//
// All test programs of a run share one Wine prefix, so they see each other's
// processes, and "taskkill /IM plimsy.exe" ends the companions of every test program.
// A test that starts, ends or looks for companion processes holds a CompanionLock for
// its whole length.
#pragma once
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

inline std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

inline std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::filesystem::path fsPath(const std::string& utf8Path) { return std::filesystem::path(wide(utf8Path)); }

// The folder of the running test program (bin/).
inline std::string programFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return utf8(p.substr(0, p.find_last_of(L'\\')));
}

// A stand-in program built into bin/support/ ("plimsy.exe", "tasklist.exe").
inline std::string supportProgram(const std::string& fileName) {
  return programFolder() + "\\support\\" + fileName;
}

// Runs a Unix program (Wine runs those too) on Unix paths; true when it started.
inline bool runUnix(const wchar_t* program, const std::wstring& args) {
  std::wstring line = std::wstring(program) + L" " + args;
  std::wstring path = std::wstring(L"Z:") + program;
  for (auto& c : path) if (c == L'/') c = L'\\';
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The Unix path of a Windows path, quoted for a Unix command line ("" when unknown).
inline std::wstring unixPathArg(const std::wstring& path) {
  using ToUnix = char* (*)(const wchar_t*);
  auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  char* u = toUnix ? toUnix(path.c_str()) : nullptr;
  if (!u) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, u, -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, u, -1, w.data(), n);
  HeapFree(GetProcessHeap(), 0, u);
  return L"\"" + w + L"\"";
}

// Removes a folder with everything below it; a linked folder is unlinked, never
// emptied (std::filesystem::remove_all follows Wine's links into their targets, and
// Wine cannot unlink a link to a folder from a Windows program, so /bin/rm does that).
inline void removeAll(const std::wstring& dir) {
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &d);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = d.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(path.c_str());
      else if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!RemoveDirectoryW(path.c_str())) {
          std::wstring unixPath = unixPathArg(path);
          if (!unixPath.empty() && runUnix(L"/bin/rm", L"-f " + unixPath)) {
            for (int i = 0; i < 500 && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
          }
        }
      }
      else removeAll(path);
    } while (FindNextFileW(find, &d));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag = "qv") {
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring base(temp);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    path_ = utf8(base) + "\\" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64()) + "-" + std::to_string(counter++);
    std::filesystem::create_directories(fsPath(path_));
  }
  ~TempFolder() { removeAll(wide(path_)); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "\\" + rel; }

 private:
  std::string path_;
};

// Sets (or with nullopt removes) an environment variable of the test process for the
// fixture's lifetime; programs the test starts inherit it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(wide(name)) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(buffer, n);
    else if (n == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring();
    SetEnvironmentVariableW(name_.c_str(), value ? wide(*value).c_str() : nullptr);
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

inline void writeText(const std::string& path, const std::string& text) {
  auto p = fsPath(path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(fsPath(path), ec);
}

// Copies the stand-in companion to `target` (parent folders made as needed).
inline void installCompanion(const std::string& target) {
  auto p = fsPath(target);
  std::filesystem::create_directories(p.parent_path());
  std::filesystem::copy_file(fsPath(supportProgram("plimsy.exe")), p,
                             std::filesystem::copy_options::overwrite_existing);
}

// Polls pred in real time until it holds or timeoutMs passes; returns pred().
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 15000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Makes `link` a symbolic link to the folder `target`. Wine has no way to make one from
// a Windows program (CreateSymbolicLinkW reports success and makes nothing), but it runs
// Unix programs, so the link is made by /bin/ln on the Unix paths. False when that fails.
inline bool makeFolderLink(const std::string& link, const std::string& target) {
  std::wstring unixTarget = unixPathArg(wide(target)), unixLink = unixPathArg(wide(link));
  if (unixTarget.empty() || unixLink.empty() || !runUnix(L"/bin/ln", L"-s " + unixTarget + L" " + unixLink))
    return false;
  // A Unix program's process handle gives no exit code: look for the link itself.
  std::wstring w = wide(link);
  return waitFor([&] {
    DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  }, 10000);
}

// Processes whose executable lies in `folder` or below it (compared without regard to
// case), by process id.
inline std::vector<DWORD> processesBelow(const std::string& folder) {
  std::vector<DWORD> out;
  std::wstring prefix = wide(folder) + L"\\";
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
    if (!p) continue;
    wchar_t image[MAX_PATH * 2];
    DWORD n = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(p, 0, image, &n) && n >= prefix.size() &&
        CompareStringOrdinal(image, static_cast<int>(prefix.size()), prefix.c_str(), static_cast<int>(prefix.size()),
                             TRUE) == CSTR_EQUAL)
      out.push_back(e.th32ProcessID);
    CloseHandle(p);
  }
  CloseHandle(snap);
  return out;
}

// Ends the processes below `folder`, by id, and waits until they are gone.
inline void endProcessesBelow(const std::string& folder) {
  for (DWORD pid : processesBelow(folder)) {
    HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!p) continue;
    TerminateProcess(p, 1);
    WaitForSingleObject(p, 5000);
    CloseHandle(p);
  }
  waitFor([&] { return processesBelow(folder).empty(); }, 5000);
}

// A companion process the test started itself; ended (by its id) with the fixture. The
// constructor returns once the stand-in has started up (it has reported its working
// folder), so a test never races the start of the process it looks for.
class RunningCompanion {
 public:
  explicit RunningCompanion(const std::string& exe) {
    const std::string report = exe.substr(0, exe.find_last_of('\\')) + "\\plimsy-cwd.txt";
    DeleteFileW(wide(report).c_str());
    std::wstring w = wide(exe);
    std::wstring line = L"\"" + w + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(w.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
      waitFor([&] { return exists(report); }, 15000);
    }
  }
  ~RunningCompanion() {
    if (!process_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
  }
  RunningCompanion(const RunningCompanion&) = delete;
  RunningCompanion& operator=(const RunningCompanion&) = delete;

  bool started() const { return process_ != nullptr; }
  bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  HANDLE handle() const { return process_; }

 private:
  HANDLE process_ = nullptr;
};

// Serialises, across the test programs of a run, the tests that start, end or look for
// companion processes.
class CompanionLock {
 public:
  // A holder that is stuck for minutes is reported, and the test goes on without the
  // lock (and probably fails) rather than timing out behind it.
  CompanionLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\qv-companion-tests")) {
    if (!mutex_) return;
    DWORD w = WaitForSingleObject(mutex_, 120'000);  // WAIT_ABANDONED: a crashed holder; ours now
    held_ = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
    if (!held_) std::fprintf(stderr, "CompanionLock: another test program has held the lock for 2 minutes\n");
  }
  ~CompanionLock() {
    if (!mutex_) return;
    if (held_) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  CompanionLock(const CompanionLock&) = delete;
  CompanionLock& operator=(const CompanionLock&) = delete;

 private:
  HANDLE mutex_;
  bool held_ = false;
};

}  // namespace qv::test
