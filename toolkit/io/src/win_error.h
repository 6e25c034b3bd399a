// The system's text for a Win32 error code, as UTF-8, for the what() of io errors.
#pragma once
#include <windows.h>

#include <string>

#include "qv/fs.h"

namespace qv::io {

// "Access is denied. (5)": the system's message without its line break, and the code.
inline std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) text = L"error";
  return qv::fs::narrow(text) + " (" + std::to_string(code) + ")";
}

}  // namespace qv::io
