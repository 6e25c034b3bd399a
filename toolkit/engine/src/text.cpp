#include "text.h"

#include <windows.h>

#include <vector>

namespace qv::engine {

std::wstring ResolveAgainstExeFolder(const wchar_t* path) {
  if (!path || !*path) return {};
  std::wstring given(path);
  bool absolute = (given.size() >= 2 && given[1] == L':') || given.rfind(L"\\\\", 0) == 0 ||
                  given.rfind(L"//", 0) == 0;
  std::wstring joined = given;
  if (!absolute) {
    std::vector<wchar_t> exe(MAX_PATH);
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
      if (n == 0) return given;
      if (n < exe.size()) break;
      exe.resize(exe.size() * 2);
    }
    std::wstring folder(exe.data());
    folder.erase(folder.find_last_of(L"\\/") + 1);
    // A path that starts with a backslash is drive-relative; keep it on the exe's drive.
    if (given[0] == L'\\' || given[0] == L'/') folder = folder.substr(0, 2);
    joined = folder + given;
  }
  // Normalise "." and ".." and the separators.
  DWORD n = GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
  if (n == 0) return joined;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(joined.c_str(), n, full.data(), nullptr);
  full.resize(n);
  return full;
}

}  // namespace qv::engine
