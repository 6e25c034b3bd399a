// A console of the process's own for debugging, when it has no parent console.
#pragma once

namespace quorvi {

// Allocates a console and points stdout and stderr at it (and the engine's output with
// them). Does nothing when no console can be allocated.
void OpenDebugConsole();

}  // namespace quorvi
