// Process services with real child processes: this test program started again in a
// child role (chosen by its first argument, before the tests run) and the stand-in
// companion.
#include "qv/process.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qv/fs.h"
#include "qv/test/companion.h"
#include "qv/test/files.h"
#include "qv/test/run_task.h"
#include "qv/test/temp_folder.h"
#include "qv/test_loop.h"
#include "qv/worker.h"

namespace {

using qv::test::runTask;
using qv::test::TempFolder;

void writeOut(const std::string& s) {
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

std::string ownPath() {
  wchar_t p[MAX_PATH];
  return qv::fs::narrow(std::wstring(p, GetModuleFileNameW(nullptr, p, MAX_PATH)));
}

// Child roles:
//   --qv-child echo <args...>      prints each argument on a line, exits with 7
//   --qv-child stdin               prints how many bytes its standard input held
//   --qv-child flood <n>           prints n bytes
//   --qv-child holder              starts a grandchild that inherits its output and
//                                  sleeps, prints the grandchild's id, and exits
//   --qv-child sleep               sleeps 60 s
//   --qv-child hang                never ends by itself
int childMain(int argc, wchar_t** argv) {
  std::wstring role = argv[2];
  if (role == L"echo") {
    for (int i = 3; i < argc; ++i) writeOut(qv::fs::narrow(argv[i]) + "\n");
    return 7;
  }
  if (role == L"stdin") {
    size_t total = 0;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) total += n;
    writeOut(std::to_string(total));
    return 0;
  }
  if (role == L"flood") {
    writeOut(std::string(static_cast<size_t>(_wtoi(argv[3])), 'x'));
    return 0;
  }
  if (role == L"holder") {
    std::wstring exe = qv::fs::widen(ownPath());
    std::wstring line = L"\"" + exe + L"\" --qv-child sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
      return 1;
    writeOut(std::to_string(pi.dwProcessId));
    return 0;
  }
  if (role == L"sleep") {
    Sleep(60'000);
    return 0;
  }
  if (role == L"hang") {
    Sleep(INFINITE);
    return 0;
  }
  return 2;
}

// Runs before the tests, so a child never starts them.
const bool g_child = [] {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc >= 3 && std::wstring(argv[1]) == L"--qv-child") ExitProcess(static_cast<UINT>(childMain(argc, argv)));
  LocalFree(argv);
  return false;
}();

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(text.substr(start, nl - start));
  return out;
}

// Arguments that a naive quoting would split, merge or alter.
const std::vector<std::string> kTrickyArgs = {
    "IMAGENAME eq plimsy.exe", "", "plain", "two  spaces", "quote\"inside", "\"quoted\"",
    "trailing\\", "spaced trailing\\", "back\\\\\"slash-quote", "\\\\server\\share\\",
    "url.dll,FileProtocolHandler", "https://example.com/?a=1&b=%PATH%|x^y<z>", "tab\there", "차루네 테스트"};

TEST(BuildCommandLine, EveryArgumentArrivesAsGiven) {
  std::wstring program = L"C:\\Program Files\\some dir\\prog.exe";
  std::vector<std::wstring> args;
  for (const auto& a : kTrickyArgs) args.push_back(qv::fs::widen(a));
  std::wstring line = qv::process::buildCommandLine(program, args);

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1) << qv::fs::narrow(line);
  EXPECT_EQ(std::wstring(argv[0]), program);
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(argv[i + 1]), args[i]) << kTrickyArgs[i];
  LocalFree(argv);
}

TEST(Run, PassesArgumentsAndCapturesOutputAndExitCode) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  std::vector<std::string> args = {"--qv-child", "echo"};
  args.insert(args.end(), kTrickyArgs.begin(), kTrickyArgs.end());
  auto result = runTask(loop, qv::process::run(ownPath(), args));
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(lines(result.output), kTrickyArgs);
}

TEST(Run, StandardInputIsClosedAndLargeOutputIsReadWhole) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  EXPECT_EQ(runTask(loop, qv::process::run(ownPath(), {"--qv-child", "stdin"})).output, "0");
  // Far more than a pipe holds: the child blocks unless the output is read as it comes.
  auto big = runTask(loop, qv::process::run(ownPath(), {"--qv-child", "flood", "1000000"}));
  EXPECT_EQ(big.output.size(), 1000000u);
}

TEST(Run, CompletesWhenTheProgramEndsEvenIfAChildOfItKeepsItsOutput) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  auto start = GetTickCount64();
  auto result = runTask(loop, qv::process::run(ownPath(), {"--qv-child", "holder"}));
  auto took = GetTickCount64() - start;
  DWORD grandchild = static_cast<DWORD>(std::stoul(result.output));
  if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, grandchild)) {
    TerminateProcess(p, 1);
    WaitForSingleObject(p, 5000);
    CloseHandle(p);
  }
  EXPECT_LT(took, 30'000u);  // the grandchild sleeps 60 s
}

size_t threadsOfThisProcess() {
  size_t n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e)) n += e.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snap);
  return n;
}

// Programs that never end (a stuck system service behind tasklist) hold neither a
// worker nor a thread of their own: with more of them running than the pool has
// workers, file operations and other runs still complete, and they all complete
// once the programs are ended.
TEST(Run, ProgramsThatNeverEndHoldNoWorkerAndNoThread) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  // A copy of this program, so that the hung ones can be found and ended by folder.
  const std::string hanger = tmp / "hung\\hang.exe";
  std::filesystem::create_directories(qv::test::fsPath(tmp / "hung"));
  std::filesystem::copy_file(qv::test::fsPath(ownPath()), qv::test::fsPath(hanger));

  // Every worker is started first, so that what the runs add below is theirs alone.
  const size_t workers = qv::WorkerPool::maxThreads();
  std::vector<qv::Task<void>> warm;
  for (size_t i = 0; i < workers; ++i) warm.push_back(qv::runBlocking([] { Sleep(100); }));
  ASSERT_TRUE(loop.runUntil([&] { return std::all_of(warm.begin(), warm.end(), [](auto& t) { return t.done(); }); }, 0));
  ASSERT_EQ(qv::WorkerPool::threadsStarted(), workers);

  const size_t threadsBefore = threadsOfThisProcess();
  const size_t hung = workers + 8;
  std::vector<qv::Task<qv::process::RunResult>> runs;
  for (size_t i = 0; i < hung; ++i) runs.push_back(qv::process::run(hanger, {"--qv-child", "hang"}));
  ASSERT_TRUE(loop.runUntil([&] { return qv::test::processesBelow(tmp / "hung").size() == hung; }, 0));

  // All of them run at once (a run that held a worker would leave the rest queued),
  // and the pool still serves other work.
  auto file = qv::fs::writeFile(tmp / "written.txt", {'o', 'k'});
  auto echo = qv::process::run(ownPath(), {"--qv-child", "echo", "still served"});
  ASSERT_TRUE(loop.runUntil([&] { return file.done() && echo.done(); }, 0));
  file.result();
  EXPECT_EQ(echo.result().output, "still served\n");
  EXPECT_EQ(qv::test::readText(tmp / "written.txt"), "ok");
  for (const auto& r : runs) EXPECT_FALSE(r.done());
  // The wait service multiplexes them; a thread per program would add `hung` threads.
  const size_t grown = threadsOfThisProcess() - threadsBefore;
  EXPECT_LT(grown, hung / 2) << grown << " threads for " << hung << " running programs";
  std::printf("[ figure ] %zu threads added for %zu running programs (pool: %zu workers)\n", grown, hung, workers);

  qv::test::endProcessesBelow(tmp / "hung");
  ASSERT_TRUE(loop.runUntil([&] { return std::all_of(runs.begin(), runs.end(), [](auto& r) { return r.done(); }); }, 0));
  for (auto& r : runs) EXPECT_EQ(r.result().exitCode, 1);  // ended by TerminateProcess(p, 1)
}

TEST(Run, FailsToStartOnlyWhenTheProgramCannotBeStarted) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  try {
    runTask(loop, qv::process::run(tmp / "missing.exe", {}));
    FAIL() << "a missing program started";
  } catch (const qv::process::StartError& e) {
    EXPECT_NE(std::string(e.what()).find(tmp / "missing.exe"), std::string::npos) << e.what();
  }
  // A non-zero exit code is no failure.
  EXPECT_EQ(runTask(loop, qv::process::run(ownPath(), {"--qv-child", "unknown-role"})).exitCode, 2);
}

TEST(SystemProgram, IsTheSystemFolderCopyNeverASearchedName) {
  std::string p = qv::process::systemProgram("tasklist");
  wchar_t dir[MAX_PATH];
  std::string system = qv::fs::narrow(std::wstring(dir, GetSystemDirectoryW(dir, MAX_PATH)));
  EXPECT_EQ(p, system + "\\tasklist.exe");
  EXPECT_TRUE(qv::test::exists(p));
}

TEST(StartDetached, StartsInTheGivenFolderWithoutInheritedHandlesAndDoesNotWait) {
  qv::test::CompanionLock lock;  // it starts a plimsy.exe, which other test programs would see
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  std::string exe = tmp / "app\\plimsy.exe";
  qv::test::installCompanion(exe);
  std::filesystem::create_directories(qv::test::fsPath(tmp / "work here"));

  // An inheritable pipe end of this process must not reach the detached program: once
  // this process closes its own, the pipe reports that no writer is left.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));

  runTask(loop, qv::process::startDetached(exe, {}, tmp / "work here"));
  ASSERT_TRUE(qv::test::waitFor([&] { return qv::test::exists(tmp / "app\\plimsy-cwd.txt"); }));
  EXPECT_EQ(qv::test::readText(tmp / "app\\plimsy-cwd.txt"), tmp / "work here");
  EXPECT_EQ(qv::test::processesBelow(tmp / "app").size(), 1u);  // still running: nothing waited for it

  CloseHandle(writeEnd);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(readEnd);
  qv::test::endProcessesBelow(tmp / "app");

  EXPECT_THROW(runTask(loop, qv::process::startDetached(tmp / "missing.exe", {}, tmp.path())), qv::process::StartError);
}

}  // namespace
