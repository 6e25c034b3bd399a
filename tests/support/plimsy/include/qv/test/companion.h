// Fixtures for tests that start, end or look for companion processes: the stand-in
// programs built into bin/support/ and the companion processes a test starts.
//
// All test programs of a run share one Wine prefix, so they see each other's
// processes, and "taskkill /IM plimsy.exe" ends the companions of every test program.
// A test that starts, ends or looks for companion processes holds a CompanionLock for
// its whole length.
#pragma once
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qv/test/files.h"
#include "qv/utf.h"

namespace qv::test {

// The folder of the running test program (bin/).
inline std::string programFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return utf::narrow(p.substr(0, p.find_last_of(L'\\')));
}

// A stand-in program built into bin/support/ ("plimsy.exe", "tasklist.exe").
inline std::string supportProgram(const std::string& fileName) {
  return programFolder() + "\\support\\" + fileName;
}

// Copies the stand-in companion to `target` (parent folders made as needed).
inline void installCompanion(const std::string& target) {
  auto p = fsPath(target);
  std::filesystem::create_directories(p.parent_path());
  std::filesystem::copy_file(fsPath(supportProgram("plimsy.exe")), p,
                             std::filesystem::copy_options::overwrite_existing);
}

// Processes whose executable lies in `folder` or below it (compared without regard to
// case), by process id.
inline std::vector<DWORD> processesBelow(const std::string& folder) {
  std::vector<DWORD> out;
  std::wstring prefix = utf::widen(folder) + L"\\";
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
    DeleteFileW(utf::widen(report).c_str());
    std::wstring w = utf::widen(exe);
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
