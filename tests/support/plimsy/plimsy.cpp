// Stand-in companion program. On start it writes its working folder to plimsy-cwd.txt
// beside its own file, and appends its arguments, one a line and then a line "--", to
// plimsy-args.txt there (so a copy can also stand in for a program that is handed
// arguments, such as the URL handler). It then ends at once when it got any argument,
// when the environment holds QV_PLIMSY_EXIT_AT_ONCE, or when a file named exit-at-once
// lies beside it; otherwise it keeps running until it is ended (or, as a safety net for
// a test that never ends it, after QV_PLIMSY_LIFETIME_MS, five minutes by default).
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "qv/utf.h"

namespace {

std::wstring ownFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

std::wstring env(const wchar_t* name) {
  wchar_t buffer[256];
  DWORD n = GetEnvironmentVariableW(name, buffer, 256);
  return n > 0 && n < 256 ? std::wstring(buffer, n) : std::wstring();
}

void appendArguments(const std::wstring& folder, int argc, wchar_t** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) text += qv::utf::narrow(argv[i]) + "\n";
  text += "--\n";
  std::wstring file = folder + L"\\plimsy-args.txt";
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

void reportWorkingFolder(const std::wstring& folder) {
  wchar_t cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  std::string text = qv::utf::narrow(std::wstring_view(cwd, n));
  std::wstring file = folder + L"\\plimsy-cwd.txt";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring folder = ownFolder();
  reportWorkingFolder(folder);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  appendArguments(folder, argc, argv);
  LocalFree(argv);
  std::wstring marker = folder + L"\\exit-at-once";
  if (argc > 1 || !env(L"QV_PLIMSY_EXIT_AT_ONCE").empty() ||
      GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES)
    return 0;
  std::wstring lifetime = env(L"QV_PLIMSY_LIFETIME_MS");
  Sleep(lifetime.empty() ? 300'000 : static_cast<DWORD>(_wtoi(lifetime.c_str())));
  return 0;
}
