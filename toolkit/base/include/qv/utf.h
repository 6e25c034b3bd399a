// UTF-8 <-> UTF-16 for Win32 calls, and environment reads in UTF-8: the one conversion
// rule for native and app code.
//
// Error rule: conversion never fails and never throws. An invalid UTF-8 sequence becomes
// U+FFFD in the wide text; an unpaired surrogate becomes U+FFFD (EF BF BD) in the UTF-8
// text. Empty in gives empty out. Callers that must reject bad input (a title that is not
// UTF-8, a command line with a lone surrogate) check for that themselves.
#pragma once
#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace qv::utf {

// Text longer than INT_MAX units does not reach Win32 in one call; it converts to empty.
inline std::wstring widen(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int length = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int length = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), n, nullptr, nullptr);
  return out;
}

// The environment variable of this process, or nullopt when it is not set. A variable
// that is set but empty (or cannot be read) gives "".
inline std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wname = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // n counts the terminating null when the buffer was too small; another thread may
    // also have grown the value between two calls, so ask again until it fits.
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.assign(n, L'\0');
  }
}

}  // namespace qv::utf
