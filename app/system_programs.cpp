/*
 * Gives the path to run for a system program's name: a test override set for that name, else the
 * platform's own lookup.
 */
#include "system_programs.h"

#include <map>

#include "qv/process.h"

namespace quorvi {
namespace {

std::map<std::string, std::string>& programOverrides() {
  static std::map<std::string, std::string> overrides;
  return overrides;
}

}  // namespace

std::string systemProgramPath(const std::string& name) {
  auto it = programOverrides().find(name);
  return it != programOverrides().end() ? it->second : qv::process::systemProgram(name);
}

void setSystemProgramForTesting(const std::string& name, std::optional<std::string> path) {
  // A later override for the same name replaces the earlier one; nullopt removes it.
  if (path) programOverrides()[name] = *path;
  else programOverrides().erase(name);
}

}  // namespace quorvi
