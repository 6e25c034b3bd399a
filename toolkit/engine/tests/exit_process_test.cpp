// exit_process ends the process at once with the code, after flushing what was written.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "qv/engine_test_support.h"

namespace qv::test {
namespace {

TEST(ExitProcess, FlushesOutputAndEndsWithTheCode) {
  // The handles are made inheritable so the child can get the write end as its stdout.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
  // Only the write end goes to the child; the read end stays with the test.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring command = L"\"" + (ExeFolder() / "engine_exit_probe.exe").wstring() + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             ExeFolder().c_str(), &si, &pi));
  // The parent's copy of the write end must be closed, or ReadFile would never see the pipe end
  // when the child exits.
  CloseHandle(writeEnd);
  std::string out;
  char buffer[256];
  DWORD n;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n) out.append(buffer, n);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(readEnd);
  // 7 can only come from exit_process; the probe returns 2 when there is no engine and 3 if
  // exit_process returns.
  EXPECT_EQ(code, 7u);
  // The snapshot's own line first; stdout is in text mode.
  EXPECT_EQ(out, "snapshot main args: \r\ndebug 한글\r\nbuffered tail");
}

}  // namespace
}  // namespace qv::test
