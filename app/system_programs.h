// The Windows programs the launcher runs ("tasklist", "taskkill", "rundll32"): always
// the copies in the System32 folder, never a program found through the search path
// (which includes the current folder).
#pragma once
#include <optional>
#include <string>

namespace quorvi {

// The full path of the system program `name` (without ".exe").
std::string systemProgramPath(const std::string& name);

// Tests: run `path` in place of the system program `name` (nullopt: the real one again),
// to see what the launcher does when a program cannot be started.
void setSystemProgramForTesting(const std::string& name, std::optional<std::string> path);

}  // namespace quorvi
