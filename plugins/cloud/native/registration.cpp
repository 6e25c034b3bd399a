// The registration entries of the two cloud bridges. They are linked into quorvi.exe,
// which exports them like the plugin DLLs export theirs.
#include "app_registry.h"
#include "cloud_core_bridge.h"
#include "document_store_bridge.h"
#include "qv/plugin_registration.h"
#include "qv/registrar_context.h"

using qv::plugin::Reply;

extern "C" __declspec(dllexport) void QvDocumentStorePluginRegister(QvRegistrar* registrar) {
  if (!registrar) return;
  try {
    // Context and bridge live as long as the engine may call them (no release hook).
    auto* context = new qv::plugin::RegistrarContext(registrar);
    auto* bridge = new qv::cloud::DocumentStoreBridge(*context, qv::cloud::AppRegistry::process());
    qv::plugin::setChannelHandler(registrar, qv::cloud::kDocumentStoreChannel,
                                  [bridge](const std::string& message, Reply reply) { bridge->handle(message, reply); });
  } catch (...) {
    // Nothing may cross the module boundary; without memory the channel stays unanswered.
  }
}

extern "C" __declspec(dllexport) void QvCloudCorePluginRegister(QvRegistrar* registrar) {
  if (!registrar) return;
  try {
    auto* bridge = new qv::cloud::CloudCoreBridge(qv::cloud::AppRegistry::process());
    qv::plugin::setChannelHandler(registrar, qv::cloud::kCloudCoreChannel,
                                  [bridge](const std::string& message, Reply reply) { bridge->handle(message, reply); });
  } catch (...) {
  }
}
