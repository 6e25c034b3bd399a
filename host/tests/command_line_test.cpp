// WideToUtf8 as a table, and CollectCommandLineArgs in real child processes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "host_test_support.h"

namespace quorvi {
namespace {

// Each case pairs a wide input with the UTF-8 that WideToUtf8 must return. An empty string is
// expected for null, for empty text and for any text holding an unpaired surrogate, so an empty
// result alone cannot tell these apart.
TEST(WideToUtf8, Conversions) {
  // 40000 units is past the 32767-unit cut, so the expected result is exactly 32767 'x' bytes, one
  // byte per ASCII unit.
  std::wstring longText(40000, L'x');
  // A surrogate pair split by the 32767-unit cut leaves a lone high surrogate.
  std::wstring splitPair = std::wstring(32766, L'y') + L"\U0001F600";
  struct Case {
    const char* what;
    const wchar_t* text;
    std::string utf8;
  } cases[] = {
      {"null", nullptr, ""},
      {"empty", L"", ""},
      {"ascii", L"plain text", "plain text"},
      {"korean", L"누비온 런처", "누비온 런처"},
      {"surrogate pair", L"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
      {"unpaired high surrogate", L"a\xD800z", ""},
      {"unpaired low surrogate", L"\xDC00", ""},
      {"cut at 32767 units", longText.c_str(), std::string(32767, 'x')},
      {"cut splits a pair", splitPair.c_str(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WideToUtf8(c.text), c.utf8);
  }
}

// Runs the argument probe with the command line's arguments and decodes its answer.
std::vector<std::string> ArgumentsSeenBy(const std::wstring& arguments) {
  // The probe runs with the test folder as its working folder. ChildProcess puts the probe's
  // quoted path in front of these arguments.
  qv::test::ChildProcess child(qv::test::ExeFolder() / "host_args_probe.exe", arguments, qv::test::ExeFolder());
  EXPECT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), 0);
  std::istringstream out(child.Stdout());
  std::string word;
  size_t count = 0;
  out >> word >> count;
  EXPECT_EQ(word, "count");
  std::vector<std::string> args;
  std::string line;
  // Drops the rest of the "count N" line, so the loop starts on the first hex line.
  std::getline(out, line);
  for (size_t i = 0; i < count && std::getline(out, line); ++i) {
    // With a text-mode stdout on Windows, lines end in CRLF, so the '\r' is stripped before
    // decoding.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string bytes;
    // Each pair of hex digits becomes one byte, so "c3a9" gives 0xc3 then 0xa9. An empty line,
    // printed for an empty argument, gives an empty string.
    for (size_t j = 0; j + 1 < line.size(); j += 2) bytes += static_cast<char>(std::stoi(line.substr(j, 2), nullptr, 16));
    args.push_back(bytes);
  }
  // If the probe printed fewer lines than it announced, the mismatch shows up here.
  EXPECT_EQ(args.size(), count);
  return args;
}

TEST(CollectCommandLineArgs, ArgumentsAfterTheProgramName) {
  struct Case {
    const char* what;
    std::wstring arguments;
    std::vector<std::string> expected;
  } cases[] = {
      {"program name alone", L"", {}},
      {"quoted arguments stay whole", L"\"two words\" plain \"\" \"한글 인자\"", {"two words", "plain", "", "한글 인자"}},
      {"escaped quote", L"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"unpaired surrogate is empty in its place", L"before bad\xD800one after", {"before", "", "after"}},
  };
  // Each command-line string is everything after the program name. The expected vector holds the
  // UTF-8 bytes of each argument in order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ArgumentsSeenBy(c.arguments), c.expected);
  }
}

}  // namespace
}  // namespace quorvi
