#include "debug_console.h"

#include <windows.h>
#include <io.h>

#include <cstdio>

#include "qv/engine_api.h"

namespace quorvi {

void OpenDebugConsole() {
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout)) _dup2(_fileno(stdout), 1);
  // Standard error falls back to standard output's descriptor, which has a console.
  if (freopen_s(&unused, "CONOUT$", "w", stderr)) _dup2(_fileno(stdout), 2);
  QvResyncOutputStreams();
}

}  // namespace quorvi
