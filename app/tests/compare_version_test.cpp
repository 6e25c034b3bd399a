/*
 * Table test of compareVersion: each row gives two version texts and the exact result expected
 * when they are compared.
 */
#include <gtest/gtest.h>

#include "compare_version.h"

namespace {

struct Case { const char* a; const char* b; int expected; };

TEST(CompareVersion, Table) {
  // The rows show that a "+" suffix and parts after the third are ignored, a "-" suffix ranks
  // below its release, and an empty text equals 0.0.0.
  const Case cases[] = {
      {"1.10.0", "1.9.9", 1},
      {"1.2", "1.2.0", 0},
      {"1.0.0.9", "1.0.0", 0},
      {"2.0.0+7", "2.0.0", 0},
      {"1.0.0+1", "1.0.0", 0},
      {"1.2.3-beta", "1.2.3", -1},
      {"1 . 2 . 3", "1.2.3", 0},
      {"\xEF\xBB\xBF" "1.2.3", "1.2.3", 0},       // byte-order mark trimmed
      {"1.\xE3\x80\x80" "2.3", "1.2.3", 0},        // ideographic space trimmed
      {"-1.0.0", "0.0.0", -1},
      {"", "0.0.0", 0},
      {"0x10.0.0", "16.0.0", 0},
      {"0X1f", "31", 0},
      {"99999999999999999999.0.0", "0.0.0", 0},    // beyond 64 bits counts as 0
      {"9223372036854775807", "9223372036854775806", 1},
      {"0xFFFFFFFFFFFFFFFF", "0", -1},             // all 64 bits, read as signed -1
      {"1..2", "1.0.2", 0},
      {".1", "0.1", 0},
      {"1.2.3", "1.2.4", -1},
      {"1.0.0", "1.0.1", -1},
      {"1 2.0", "0.0", 0},                         // white space inside a part
      {"1.0", "1.0.0", 0},
  };
  // All rows share one test, so the streamed pair names the row that failed.
  for (const auto& c : cases)
    EXPECT_EQ(quorvi::compareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

}  // namespace
