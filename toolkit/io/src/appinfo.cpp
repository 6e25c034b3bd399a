// The version block of an executable, read with GetFileVersionInfoW / VerQueryValueW.
#include "qv/appinfo.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "qv/fs.h"
#include "qv/worker.h"
#include "win_error.h"

namespace qv::appinfo {
namespace {

using fs::narrow;
using fs::widen;

// When set, read() returns a copy of this instead of reading the executable; setForTesting sets or
// clears it.
std::optional<AppInfo> g_testInfo;

// GetModuleFileNameW returns the full buffer size when it truncates, so the buffer doubles until
// the result fits: a 300-character path fails at 260 and succeeds at 520.
std::wstring ownExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw AppInfoError("cannot find the program's own file: " + io::systemMessage(GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

AppInfo readBlock(const std::wstring& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // A size of zero means the file has no version block or could not be read; the system error text
  // is added.
  if (size == 0) throw AppInfoError("no version block in " + narrow(path) + ": " + io::systemMessage(GetLastError()));
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
    throw AppInfoError("cannot read the version block of " + narrow(path) + ": " + io::systemMessage(GetLastError()));

  // The string tables are keyed by language and code page; take the translations the
  // block lists, then the usual US-English ones for blocks that list none.
  std::vector<std::wstring> tables;
  struct Translation { WORD language, codePage; };
  Translation* translations = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length)) {
    // The length is in bytes and each entry holds two WORDs, so 8 bytes give two tables to search.
    for (UINT i = 0; i < length / sizeof(Translation); ++i) {
      wchar_t key[16];
      // Language 0x0409 with code page 0x04b0 gives "040904b0", the table name the string keys
      // use.
      std::swprintf(key, 16, L"%04x%04x", translations[i].language, translations[i].codePage);
      tables.push_back(key);
    }
  }
  // These come after the listed tables, so a listed table is searched first.
  tables.push_back(L"040904b0");
  tables.push_back(L"040904e4");

  // Searches the tables in order and returns the first non-empty value. wcsnlen stops at the
  // reported length even if the text has no terminator. Throws when no table has the name.
  auto value = [&](const wchar_t* name) {
    for (const auto& table : tables) {
      std::wstring key = L"\\StringFileInfo\\" + table + L"\\" + name;
      wchar_t* text = nullptr;
      UINT chars = 0;
      if (VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&text), &chars) && text && chars > 0) {
        std::wstring s(text, wcsnlen(text, chars));
        if (!s.empty()) return narrow(s);
      }
    }
    throw AppInfoError("the version block of " + narrow(path) + " has no " + narrow(name));
  };
  AppInfo info;
  info.productName = value(L"ProductName");
  info.companyName = value(L"CompanyName");
  info.productVersion = value(L"ProductVersion");
  return info;
}

}  // namespace

Task<AppInfo> read() {
  if (g_testInfo) {
    AppInfo info = *g_testInfo;
    co_return info;
  }
  // The file reads block, so they run through runBlocking rather than on the calling thread.
  auto reading = runBlocking([] { return readBlock(ownExecutable()); });
  co_return co_await reading;
}

Task<AppInfo> readFrom(std::string exePath) {
  return runBlocking([path = widen(exePath)] { return readBlock(path); });
}

void setForTesting(std::optional<AppInfo> info) { g_testInfo = std::move(info); }

}  // namespace qv::appinfo
