// The engine's console output and process end.
#pragma once

namespace qv::engine {

// One UTF-8 line to stdout (flushed at once) and to the debugger (OutputDebugStringW).
void WriteDebugLine(const char* utf8);
// Flushes stdout and stderr and ends the process with the code; does not return.
[[noreturn]] void ExitProcessNow(int code);

}  // namespace qv::engine
