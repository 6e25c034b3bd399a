// Version comparison for the launcher gate: the first three numeric components of the
// text before "+", each read as an integer literal; anything unreadable counts as 0.
#include <cstdint>
#include <string>
#include <vector>

#include "compare_version.h"

namespace quorvi {
namespace {

// Unicode white space (as UTF-8) and the byte-order mark, trimmed from both ends.
const char* const kSpaces[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80", "\xEF\xBB\xBF"};

std::string trim(std::string s) {
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    for (const char* sp : kSpaces) {
      std::string w(sp);
      if (s.size() >= w.size() && s.compare(0, w.size(), w) == 0) { s.erase(0, w.size()); changed = true; }
      if (s.size() >= w.size() && s.compare(s.size() - w.size(), w.size(), w) == 0) { s.erase(s.size() - w.size()); changed = true; }
    }
  }
  return s;
}

int digitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// An integer literal: optional minus, then decimal digits or 0x/0X and hex digits. A hex
// value without a minus may use all 64 bits (read as signed); otherwise the value must fit
// a signed 64-bit integer. Anything else is 0.
int64_t parsePart(const std::string& raw) {
  std::string s = trim(raw);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && s[i] == '-') { negative = true; ++i; }
  int base = 10;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
  if (i >= s.size()) return 0;
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    int d = digitValue(s[i], base);
    if (d < 0) return 0;
    if (value > (UINT64_MAX - d) / base) return 0;  // beyond 64 bits
    value = value * base + d;
  }
  if (base == 16 && !negative) return static_cast<int64_t>(value);
  if (negative) {
    if (value > static_cast<uint64_t>(INT64_MAX) + 1) return 0;
    return value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(value);
  }
  if (value > static_cast<uint64_t>(INT64_MAX)) return 0;
  return static_cast<int64_t>(value);
}

std::vector<int64_t> components(const std::string& version) {
  std::string core = version.substr(0, version.find('+'));
  std::vector<int64_t> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = core.find('.', start);
    parts.push_back(parsePart(core.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

int compareVersion(const std::string& a, const std::string& b) {
  auto pa = components(a), pb = components(b);
  for (size_t i = 0; i < 3; ++i) {
    int64_t x = i < pa.size() ? pa[i] : 0;
    int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace quorvi
