// The snapshot's entry point, exported as "main" (entry.def): binds the framework to the
// engine's loop and starts the launcher. It returns at the start-up's first wait; no
// exception leaves it, since nothing may cross into the engine.
#include <cstdio>
#include <string>

#include "startup.h"
#include "qv/engine_api.h"
#include "qv/loop.h"
#include "qv/ui/app_shell.h"

extern "C" void quorvi_entry(const QvEngineApi* api, int /*argc*/, const char* const* /*argv*/) {
  // The launcher reads no entry-point arguments.
  if (!api || api->version != QV_ENGINE_API_VERSION || api->size < sizeof(QvEngineApi)) {
    std::fputs("app.so: this engine's function table is not the one the snapshot was built for\n", stderr);
    return;
  }
  try {
    static qv::EngineLoop engineLoop(api);  // lives as long as the process
    qv::setLoop(&engineLoop);
    // The window stays hidden until the card's first frame: the start-up shapes it
    // before it mounts the app.
    qv::ui::holdView(api);
    // A failure of the start-up ends it at that step and goes to the debug console.
    qv::spawn(quorvi::startLauncher());
  } catch (const std::exception& e) {
    api->debug_line(api->ctx, (std::string("app.so: start-up failed: ") + e.what()).c_str());
  } catch (...) {
    api->debug_line(api->ctx, "app.so: start-up failed");
  }
}
