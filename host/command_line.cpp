/*
 * Splits the process's command line into arguments and converts each from UTF-16 to UTF-8 in two
 * passes, the size first and then the text.
 */
#include "command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <limits>

namespace quorvi {

std::vector<std::string> CollectCommandLineArgs() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(argv[i]));
  LocalFree(argv);
  return args;
}

std::string WideToUtf8(const wchar_t* text) {
  if (!text) return {};
  // The longest text a command line can hold.
  int length = static_cast<int>(wcsnlen(text, 32767));
  // The call without a buffer only measures; zero covers both an empty argument and invalid
  // UTF-16, and either gives an empty text.
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
  if (size == 0 || static_cast<size_t>(size) > std::string().max_size()) return {};
  std::string utf8(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), size, nullptr, nullptr) == 0)
    return {};
  return utf8;
}

}  // namespace quorvi
