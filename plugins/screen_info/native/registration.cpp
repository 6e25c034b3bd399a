// The plugin's one registration entry, exported from screen_info_plugin.dll.
#include "qv/plugin_registration.h"
#include "qv/registrar_context.h"
#include "screen_info_plugin.h"

void QvScreenInfoPluginRegister(QvRegistrar* registrar) {
  if (!registrar) return;
  try {
    // One plugin per registration; it lives as long as the engine may call it.
    auto* plugin = new qv::screen_info::ScreenInfoPlugin();
    qv::plugin::setChannelHandler(registrar, qv::screen_info::kChannel,
                                  [plugin](const std::string& message, qv::plugin::Reply reply) {
                                    plugin->handle(message, reply);
                                  });
  } catch (...) {
    // Nothing may cross the DLL boundary; without memory the channel stays unanswered.
  }
}
