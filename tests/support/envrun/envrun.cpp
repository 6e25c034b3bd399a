// envrun NAME=VALUE... -- PROGRAM [ARG...]
// Runs PROGRAM with the given environment variables set and returns its exit code. Wine
// sets LOCALAPPDATA and APPDATA from its profile for every process it starts from Linux,
// but a Windows process passes its own changes on to its children, so the end-to-end
// tests give each launcher run its own per-user folders this way.
#include <windows.h>

#include <string>

namespace {
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') { ++backslashes; continue; }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--") { ++i; break; }
    size_t eq = a.find(L'=');
    if (eq == std::wstring::npos) return 120;
    SetEnvironmentVariableW(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str());
  }
  if (i >= argc) return 121;
  std::wstring cmd;
  for (int j = i; j < argc; ++j) {
    if (!cmd.empty()) cmd += L' ';
    cmd += quote(argv[j]);
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[i], cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 122;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
