// Version comparison for the launcher gate.
#pragma once
#include <string>

namespace quorvi {

// Compares the first three numeric components of two version texts: -1, 0 or 1. The
// text after "+" is ignored; a component that is not an integer literal counts as 0.
int compareVersion(const std::string& a, const std::string& b);

}  // namespace quorvi
