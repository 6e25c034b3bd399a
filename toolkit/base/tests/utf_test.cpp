// The UTF-8 <-> UTF-16 rule as a table, and environment reads through real variables.
#include "qv/utf.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* what;
  std::string utf8;
  std::wstring wide;
};

// Pairs that convert into each other both ways.
const Case kRoundTrips[] = {
    {"empty", "", L""},
    {"ascii", "C:\\Users\\x", L"C:\\Users\\x"},
    {"korean", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", L"\uD55C\uAD6D\uC5B4"},
    {"emoji (surrogate pair)", "a\xF0\x9F\x98\x80z", L"a\U0001F600z"},
    {"embedded null", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    {"replacement character itself", "\xEF\xBF\xBD", L"\uFFFD"},
};

TEST(Utf, ValidTextConvertsBothWays) {
  for (const auto& c : kRoundTrips) {
    EXPECT_EQ(qv::utf::widen(c.utf8), c.wide) << c.what;
    EXPECT_EQ(qv::utf::narrow(c.wide), c.utf8) << c.what;
  }
}

TEST(Utf, InvalidInputBecomesReplacementCharacter) {
  struct Widen {
    const char* what;
    std::string utf8;
    std::wstring wide;
  } widens[] = {
      {"stray continuation byte", "a\x80z", L"a\uFFFDz"},
      {"byte never valid", "a\xFFz", L"a\uFFFDz"},
      {"truncated sequence at the end", "a\xED\x95", L"a\uFFFD"},
  };
  for (const auto& c : widens) {
    std::wstring got = qv::utf::widen(c.utf8);
    // How many U+FFFD a broken sequence gives is the system's choice; that it is
    // replaced and the text around it kept is the rule.
    EXPECT_EQ(got.front(), c.wide.front()) << c.what;
    EXPECT_NE(got.find(L'\uFFFD'), std::wstring::npos) << c.what;
    EXPECT_EQ(got.back(), c.wide.back()) << c.what;
  }

  struct Narrow {
    const char* what;
    std::wstring wide;
    std::string utf8;
  } narrows[] = {
      {"lone high surrogate", std::wstring(L"a") + wchar_t(0xD83D) + L"z", "a\xEF\xBF\xBDz"},
      {"lone low surrogate at the end", std::wstring(L"a") + wchar_t(0xDE00), "a\xEF\xBF\xBD"},
  };
  for (const auto& c : narrows) EXPECT_EQ(qv::utf::narrow(c.wide), c.utf8) << c.what;
}

TEST(Utf, GetEnvReadsSetEmptyAndMissingVariables) {
  const std::wstring korean = L"\uD55C\uAD6D\U0001F600";
  ASSERT_TRUE(SetEnvironmentVariableW(L"QV_UTF_TEST_SET", korean.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"QV_UTF_TEST_EMPTY", L""));
  SetEnvironmentVariableW(L"QV_UTF_TEST_MISSING", nullptr);
  // Longer than the first buffer the reader tries.
  const std::wstring longValue(5000, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(L"QV_UTF_TEST_LONG", longValue.c_str()));

  EXPECT_EQ(qv::utf::getEnv("QV_UTF_TEST_SET"), qv::utf::narrow(korean));
  EXPECT_EQ(qv::utf::getEnv("QV_UTF_TEST_EMPTY"), std::string());
  EXPECT_EQ(qv::utf::getEnv("QV_UTF_TEST_MISSING"), std::nullopt);
  EXPECT_EQ(qv::utf::getEnv("QV_UTF_TEST_LONG"), std::string(5000, 'x'));
}

}  // namespace
