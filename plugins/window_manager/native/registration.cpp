// The plugin's one registration entry, exported from window_manager_plugin.dll.
#include "qv/plugin_registration.h"
#include "qv/registrar_context.h"
#include "window_manager_plugin.h"

void QvWindowManagerPluginRegister(QvRegistrar* registrar) {
  if (!registrar) return;
  try {
    // One context and plugin per registration; they live as long as the engine may
    // call them (the engine's ABI has no release hook).
    auto* context = new qv::plugin::RegistrarContext(registrar);
    auto* plugin = new qv::window_manager::WindowManagerPlugin(*context);
    qv::plugin::setChannelHandler(registrar, qv::window_manager::kChannel,
                                  [plugin](const std::string& message, qv::plugin::Reply reply) {
                                    plugin->handle(message, reply);
                                  });
  } catch (...) {
    // Nothing may cross the DLL boundary; without memory the channel stays unanswered.
  }
}
