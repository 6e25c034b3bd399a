// Process services on Win32: programs are started with CreateProcessW and an explicit
// program path, so neither a command shell nor the search path (which includes the
// current folder) takes part.
#include "qv/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "qv/fs.h"
#include "qv/handle_wait.h"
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

// Reads a program's standard output as it arrives, from a pipe end opened for
// overlapped I/O. Each read that has to wait is waited for by the system's wait service
// (whenSignalled), so a quiet or hung program holds no thread; the reads themselves run
// on the loop's thread and never block. Reading stays ahead of a talkative program, so
// it never stalls on a full pipe.
class OutputReader {
 public:
  explicit OutputReader(HANDLE pipe) : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!event_) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "no event");
    overlapped_.hEvent = event_.get();
  }
  // Only a failure path can get here with a read under way; its buffer must outlive it.
  ~OutputReader() { cancelAndForget(); }
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  // Reads until every writer has closed its end of the pipe, or until stop().
  Task<void> readUntilEnd() {
    while (!stopping_) {
      if (!ReadFile(pipe_, buffer_, sizeof buffer_, nullptr, &overlapped_)) {
        if (GetLastError() != ERROR_IO_PENDING) co_return;  // ERROR_BROKEN_PIPE: all output is here
        pending_ = true;
        try {
          auto arriving = whenSignalled(event_.get());
          co_await arriving;
        } catch (...) {
          cancelAndForget();
          throw;
        }
        pending_ = false;
      }
      DWORD n = 0;
      if (!GetOverlappedResult(pipe_, &overlapped_, &n, FALSE)) co_return;  // broken pipe, or cancelled by stop()
      output_.append(buffer_, n);
    }
  }

  // Ends readUntilEnd() soon: a read under way is cancelled, which completes it.
  void stop() {
    stopping_ = true;
    if (pending_) CancelIoEx(pipe_, &overlapped_);
  }

  // After readUntilEnd() has ended: takes what the pipe holds now, without waiting.
  void drainAvailable() {
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
      DWORD n = 0;
      // The data is there, so the read completes at once even where it reports pending.
      if (!ReadFile(pipe_, buffer_, std::min<DWORD>(available, sizeof buffer_), nullptr, &overlapped_) &&
          GetLastError() != ERROR_IO_PENDING)
        return;
      if (!GetOverlappedResult(pipe_, &overlapped_, &n, TRUE)) return;
      output_.append(buffer_, n);
    }
  }

  std::string take() { return std::move(output_); }

 private:
  void cancelAndForget() {
    if (!pending_) return;
    DWORD n = 0;
    CancelIoEx(pipe_, &overlapped_);
    GetOverlappedResult(pipe_, &overlapped_, &n, TRUE);
    pending_ = false;
  }

  HANDLE pipe_;
  UniqueKernelHandle event_;
  OVERLAPPED overlapped_{};
  char buffer_[64 * 1024];
  std::string output_;
  bool pending_ = false;
  bool stopping_ = false;
};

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

// A program started with its standard output on a pipe whose read end is ours. Plain
// handles, because a worker's result is copied on its way to the loop; the run takes
// ownership as soon as it resumes.
struct Started {
  HANDLE process;
  HANDLE output;  // opened for overlapped reads
};

// The read end of a fresh pipe, opened for overlapped I/O (an anonymous pipe cannot be),
// and the write end for the child. The name is this process's own: the first and only
// instance, open to local clients alone.
std::pair<UniqueFile, UniqueFile> outputPipe(SECURITY_ATTRIBUTES& inheritable) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\qv-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial++);
  UniqueFile server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                     64 * 1024, 0, nullptr));
  if (!server) return {};
  UniqueFile client(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!client) return {};
  return {std::move(server), std::move(client)};
}

// Creates the program. Runs on a worker: process creation can take a while under load,
// but it ends, unlike the program.
Started startCaptured(const std::wstring& program, const std::vector<std::wstring>& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto [server, client] = outputPipe(inheritable);
  if (!server) failStart(program, GetLastError());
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
  CloseHandle(pi.hThread);
  // Only the child holds the pipe's write end, so the pipe reports its end with the
  // child's (or with the last program the child handed it on to).
  return {pi.hProcess, server.release()};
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
  auto starting = runBlocking([program = widen(program), args = widenAll(args)] { return startCaptured(program, args); });
  const Started started = co_await starting;
  UniqueKernelHandle process(started.process);
  UniqueFile output(started.output);

  // The run completes when the program ends, not when the pipe closes: a program that
  // hands its output on to a child of its own (a browser opened by the URL handler)
  // would otherwise keep the run open. What it wrote before it ended is in the pipe by
  // then, and is read after the reads under way have stopped.
  OutputReader reader(output.get());
  auto reading = reader.readUntilEnd();
  std::exception_ptr failure;
  try {
    auto ending = whenSignalled(process.get());
    co_await ending;
  } catch (...) {
    failure = std::current_exception();
  }
  reader.stop();
  co_await reading;
  if (failure) std::rethrow_exception(failure);
  reader.drainAvailable();

  RunResult result;
  result.output = reader.take();
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exitCode = static_cast<int>(code);
  co_return result;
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
