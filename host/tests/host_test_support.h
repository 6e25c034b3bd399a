// Helpers of the host's tests: child processes with their output in files, and windows
// of a process.
#pragma once
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv/engine_test_support.h"
#include "qv/test/temp_folder.h"

namespace qv::test {

// A child process whose stdout and stderr go to files (pipes would keep the reader
// waiting for Wine's helper processes, which inherit them).
class ChildProcess {
 public:
  // Both output files sit in the object's own TempFolder, which lives as long as the object. This
  // lets Stdout and Stderr be read after the child has ended.
  ChildProcess(const std::filesystem::path& exe, const std::wstring& arguments,
               const std::filesystem::path& workingDir) {
    out_ = dir_.fsPath() / "stdout.txt";
    err_ = dir_.fsPath() / "stderr.txt";
    // bInheritHandle TRUE makes both file handles inheritable. CreateProcessW is also called with
    // inheritance on, so the child receives them as its stdout and stderr.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    // FILE_SHARE_READ lets Read open the file while the child still has it open for writing.
    HANDLE out = CreateFileW(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(err_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = err;
    // The exe path is quoted so a path with spaces stays one argument. Any arguments follow after
    // a single space.
    std::wstring command = L"\"" + exe.wstring() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    started_ = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              workingDir.c_str(), &si, &pi_) != 0;
    // These are the parent's copies. The child keeps its own inherited handles, so closing these
    // here does not cut off its output.
    CloseHandle(out);
    CloseHandle(err);
  }
  ~ChildProcess() {
    if (!started_) return;
    // A child still running at destruction is ended with code 99. The destructor then waits up to
    // 5 seconds before closing its handles.
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 5000);
    }
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return pi_.dwProcessId; }
  // A zero timeout polls without blocking.
  bool Exited() const { return started_ && WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0; }
  // The exit code, or -1 when it has not ended within timeoutMs.
  long Wait(int timeoutMs = 20000) const {
    // Also -1 when the process never started.
    if (!started_ || WaitForSingleObject(pi_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<long>(code);
  }
  std::string Stdout() const { return Read(out_); }
  std::string Stderr() const { return Read(err_); }

 private:
  // Binary mode keeps CRLF as written. A file that cannot be opened gives an empty string.
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  TempFolder dir_;
  std::filesystem::path out_, err_;
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

// A class name longer than 255 characters is cut to fit the buffer.
inline std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// The top-level windows of a process.
inline std::vector<HWND> WindowsOf(DWORD pid) {
  // EnumWindows takes a plain function pointer, so the captureless lambda reaches the pid and the
  // result vector through lparam, which points at this local struct.
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{pid, {}};
  EnumWindows(
      [](HWND window, LPARAM lparam) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lparam);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->pid) s->found.push_back(window);
        // Returning TRUE keeps the enumeration going over every top-level window.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace qv::test
