// Process services on Win32: programs are started with CreateProcessW and an explicit
// program path, so neither a command shell nor the search path (which includes the
// current folder) takes part.
#include "qv/process.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "qv/fs.h"
#include "qv/worker.h"
#include "unique_handle.h"
#include "win_error.h"

namespace qv::process {
namespace {

using fs::narrow;
using fs::widen;
using io::UniqueFile;
using io::UniqueKernelHandle;

[[noreturn]] void failStart(const std::wstring& program, DWORD code) {
  throw StartError("cannot start " + narrow(program) + ": " + io::systemMessage(code));
}

// Reads a program's standard output until the program has ended. The run completes
// when the program ends, not when the pipe closes: a program that hands its output
// handle on to a child of its own (a browser opened by the URL handler) would otherwise
// keep the run open. So the pipe is read only as far as it holds data (a read never
// waits), and between reads the program's end is awaited for a few milliseconds, which
// also keeps a talkative program from filling the pipe and stalling.
std::string readUntilExit(HANDLE pipe, HANDLE process) {
  std::string output;
  char buffer[4096];
  DWORD pause = 1;
  for (;;) {
    bool exited = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    bool got = false;
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        // Every writer has closed its end: all output is here.
        WaitForSingleObject(process, INFINITE);
        return output;
      }
      if (available == 0) break;
      DWORD n = 0;
      if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr)) break;
      output.append(buffer, n);
      got = true;
    }
    // Once the program has ended, what it wrote is in the pipe and has just been read.
    if (exited) return output;
    pause = got ? 1 : std::min<DWORD>(pause * 2, 16);
    WaitForSingleObject(process, pause);
  }
}

// The child inherits exactly the handles in `handles`, whatever else in this process is
// inheritable at that moment (other runs may be creating their pipes concurrently).
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) { list_ = nullptr; return; }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

RunResult runToEnd(const std::wstring& program, const std::vector<std::wstring>& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 64 * 1024)) failStart(program, GetLastError());
  UniqueFile server(readEnd), client(writeEnd);
  SetHandleInformation(server.get(), HANDLE_FLAG_INHERIT, 0);  // the child gets the write end only
  // Standard input (and the error output, which nobody reads) is the null device: a
  // program that reads its input gets end-of-file at once.
  UniqueFile nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!nul) failStart(program, GetLastError());

  InheritList inherit({client.get(), nul.get()});
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si.StartupInfo);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = client.get();
  si.StartupInfo.hStdError = nul.get();
  DWORD flags = CREATE_NO_WINDOW;
  if (inherit.get()) {
    si.StartupInfo.cb = sizeof(si);
    si.lpAttributeList = inherit.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  std::wstring commandLine = buildCommandLine(program, args);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &si.StartupInfo, &pi))
    failStart(program, GetLastError());
  UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
  // Only the child may hold the pipe's write end, or the pipe never reports its end.
  client.reset();
  nul.reset();

  RunResult result;
  result.output = readUntilExit(server.get(), process.get());
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exitCode = static_cast<int>(code);
  return result;
}

std::vector<std::wstring> widenAll(const std::vector<std::string>& args) {
  std::vector<std::wstring> out;
  out.reserve(args.size());
  for (const auto& a : args) out.push_back(widen(a));
  return out;
}

}  // namespace

std::string systemProgram(const std::string& name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::wstring folder = n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32");
  return narrow(folder) + "\\" + name + ".exe";
}

std::wstring buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  // The program name is read up to the closing quote, without escapes, and a path
  // cannot hold a quote: quoting it always is exact.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& arg : args) {
    line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
      size_t backslashes = 0;
      while (i < arg.size() && arg[i] == L'\\') { ++backslashes; ++i; }
      if (i == arg.size()) {
        // Backslashes before the closing quote are doubled so they stay backslashes.
        line.append(backslashes * 2, L'\\');
        break;
      }
      if (arg[i] == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
        line += L'"';
      } else {
        line.append(backslashes, L'\\');
        line += arg[i];
      }
    }
    line += L'"';
  }
  return line;
}

Task<RunResult> run(std::string program, std::vector<std::string> args) {
  return runBlocking([program = widen(program), args = widenAll(args)] { return runToEnd(program, args); });
}

Task<void> startDetached(std::string program, std::vector<std::string> args, std::string workingFolder) {
  return runBlocking([program = widen(program), args = widenAll(args), folder = widen(workingFolder)] {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring commandLine = buildCommandLine(program, args);
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi))
      failStart(program, GetLastError());
    // Keeping no handle is what "detached" means here: no link to its streams or exit.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  });
}

}  // namespace qv::process
