// Everything the launcher knows about the companion program: where it is installed, how
// its executable is recognised and found, whether it runs, how it is started and how it
// is ended by force. Nothing is cached: every call looks at the file system and the
// process list as they are.
#pragma once
#include <optional>
#include <string>

#include "qv/fs.h"
#include "qv/task.h"

namespace quorvi {

// The companion program's image name.
inline constexpr const char* kPetExeName = "plimsy.exe";

// The install folder: %LOCALAPPDATA% followed by "\Plimsy", computed on every call.
std::string winInstallDir();

namespace companion {

// The executable test: a file whose full path ends with "\plimsy.exe" in any letter case
// of the ASCII letters.
bool isExecutable(qv::fs::EntryKind kind, const std::string& path);

// The first executable below the install folder, or nothing when there is no install
// folder or no executable in it.
qv::Task<std::optional<std::string>> findExecutable();

// Whether a process with the companion's image name runs. A test that cannot run counts
// as "not running".
qv::Task<bool> isRunning();

// Ends every companion process by force and waits a moment for its files to be released.
qv::Task<void> stop();

// Starts the executable with no arguments and its own folder as working folder, detached
// from the launcher (it outlives it). Throws when it cannot be started.
qv::Task<void> start(std::string executable);

}  // namespace companion
}  // namespace quorvi
