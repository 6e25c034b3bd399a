// AttachPlugins: registers the host's four native plugins with the engine, in a fixed
// order, each with the registrar that the engine gives for its registration name.
#pragma once
#include <span>
#include <string>

#include "qv/engine_api.h"

namespace quorvi {

// Looks up a plugin's registrar by its registration name.
class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;
  virtual QvRegistrar* GetRegistrarForPlugin(const std::string& pluginName) = 0;
};

// The engine in its role as plugin registry.
class EngineRegistry final : public PluginRegistry {
 public:
  explicit EngineRegistry(QvEngine* engine) : engine_(engine) {}
  QvRegistrar* GetRegistrarForPlugin(const std::string& pluginName) override {
    return QvEngineGetRegistrarForPlugin(engine_, pluginName.c_str());
  }

 private:
  QvEngine* engine_;
};

struct PluginRegistration {
  const char* name;                     // registration name, narrow ASCII
  void (*entry)(QvRegistrar* registrar);  // the plugin's registration entry
};

// The four plugins in registration order: document-store bridge, cloud-core bridge,
// screen information, window manager.
std::span<const PluginRegistration> HostPlugins();

// For each plugin in order: a fresh lookup of its registrar, then its entry. What an
// entry or a lookup throws propagates; the plugins after it stay unregistered.
void AttachPlugins(PluginRegistry& registry);
void AttachPlugins(PluginRegistry& registry, std::span<const PluginRegistration> plugins);

}  // namespace quorvi
