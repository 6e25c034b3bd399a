// The native side of channel "qv/cloud_core": the cloud apps of this process.
//
// Methods (args -> result):
//   initializeCore                  -> {"apps": [{"name": text, "options": Options}, ...]}
//                                      every app that exists on the native side
//   initializeApp {"appName": text, "options": Options} -> {"name": text, "options": Options}
//                                      creates the app, or answers with the existing app
//                                      of that name (its own options: the caller decides
//                                      whether they clash)
// Options as in app_registry.h. Errors: "bad-request", "not-implemented".
#pragma once
#include <string>

#include "app_registry.h"
#include "qv/method_table.h"
#include "qv/plugin_context.h"

namespace qv::cloud {

inline constexpr const char* kCloudCoreChannel = "qv/cloud_core";

class CloudCoreBridge {
 public:
  // Its method table holds this object's address.
  explicit CloudCoreBridge(AppRegistry& registry);
  CloudCoreBridge(const CloudCoreBridge&) = delete;
  CloudCoreBridge& operator=(const CloudCoreBridge&) = delete;

  void handle(const std::string& message, const plugin::Reply& reply);

 private:
  nlohmann::json initializeCore(const nlohmann::json& args);
  nlohmann::json initializeApp(const nlohmann::json& args);

  AppRegistry& registry_;
  plugin::MethodTable methods_;
};

}  // namespace qv::cloud
