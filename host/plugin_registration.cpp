/*
 * Keeps the host's plugin table in registration order and registers each plugin by asking the
 * registry for its registrar and calling the plugin's entry with it.
 */
#include "plugin_registration.h"

#include "qv/plugin_registration.h"

namespace quorvi {
namespace {

const PluginRegistration kHostPlugins[] = {
    {QV_DOCUMENT_STORE_PLUGIN_NAME, &QvDocumentStorePluginRegister},
    {QV_CLOUD_CORE_PLUGIN_NAME, &QvCloudCorePluginRegister},
    {QV_SCREEN_INFO_PLUGIN_NAME, &QvScreenInfoPluginRegister},
    {QV_WINDOW_MANAGER_PLUGIN_NAME, &QvWindowManagerPluginRegister},
};

}  // namespace

std::span<const PluginRegistration> HostPlugins() { return kHostPlugins; }

// The one-argument form only forwards the host's fixed table to the general form.
void AttachPlugins(PluginRegistry& registry) { AttachPlugins(registry, HostPlugins()); }

void AttachPlugins(PluginRegistry& registry, std::span<const PluginRegistration> plugins) {
  for (const PluginRegistration& plugin : plugins) {
    std::string name(plugin.name);  // held only while this plugin registers
    plugin.entry(registry.GetRegistrarForPlugin(name));
  }
}

}  // namespace quorvi
