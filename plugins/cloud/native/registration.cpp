// The registration entries of the two cloud bridges. They are linked into quorvi.exe,
// which exports them like the plugin DLLs export theirs.
#include "app_registry.h"
#include "cloud_core_bridge.h"
#include "document_store_bridge.h"
#include "qv/plugin_registration.h"
#include "qv/registrar_context.h"

#include <memory>

using qv::plugin::Reply;

namespace {

// One registration's objects. The channel handler owns them: the engine destroys them
// when it releases the handler, at its end.
struct DocumentStorePlugin {
  explicit DocumentStorePlugin(QvRegistrar* registrar)
      : context(registrar), bridge(context, qv::cloud::AppRegistry::process()) {}
  qv::plugin::RegistrarContext context;
  qv::cloud::DocumentStoreBridge bridge;
};

}  // namespace

extern "C" __declspec(dllexport) void QvDocumentStorePluginRegister(QvRegistrar* registrar) {
  if (!registrar) return;
  try {
    auto plugin = std::make_shared<DocumentStorePlugin>(registrar);
    qv::plugin::setChannelHandler(registrar, qv::cloud::kDocumentStoreChannel,
                                  [plugin](const std::string& message, Reply reply) { plugin->bridge.handle(message, reply); });
  } catch (...) {
    // Nothing may cross the module boundary; without memory the channel stays unanswered.
  }
}

extern "C" __declspec(dllexport) void QvCloudCorePluginRegister(QvRegistrar* registrar) {
  if (!registrar) return;
  try {
    auto bridge = std::make_shared<qv::cloud::CloudCoreBridge>(qv::cloud::AppRegistry::process());
    qv::plugin::setChannelHandler(registrar, qv::cloud::kCloudCoreChannel,
                                  [bridge](const std::string& message, Reply reply) { bridge->handle(message, reply); });
  } catch (...) {
  }
}
