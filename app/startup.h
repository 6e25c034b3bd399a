// The snapshot's start-up.
#pragma once
#include "qv/task.h"

namespace quorvi {

// Shapes the host's window into the card window, then mounts the app root. A start-up
// that fails ends the process with exit code 1 (after a debug line).
qv::Task<void> startLauncher();

}  // namespace quorvi
