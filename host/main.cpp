// quorvi's entry: console and COM set-up, the engine project, the top-level window with
// the engine's view, and the message loop. Exit code 0 after the loop, 1 when the window
// or the engine's view cannot be made.
#include <windows.h>
#include <objbase.h>

#include "command_line.h"
#include "debug_console.h"
#include "engine_project.h"
#include "view_host_window.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // A console only when started from one, or under a debugger that has none for us.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) quorvi::OpenDebugConsole();

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  quorvi::EngineProject project(L"data");
  project.entrypointArgs = quorvi::CollectCommandLineArgs();

  quorvi::ViewHostWindow window(project);
  if (!window.Open(L"quorvi", {10, 10}, {1280, 720})) return 1;
  window.QuitWhenDestroyed(true);

  MSG message;
  // GetMessageW gives -1 only for a bad window filter, and there is none.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  return 0;
}
