/*
 * Answers the cloud-core channel by dispatching named methods to the registry: one lists every
 * app, the other creates an app or returns the existing one.
 */
#include "cloud_core_bridge.h"

namespace qv::cloud {

using nlohmann::json;

// The lambdas capture `this`, so the bridge must outlive its table and cannot be copied.
CloudCoreBridge::CloudCoreBridge(AppRegistry& registry) : registry_(registry) {
  methods_.addValue("initializeCore", [this](const json& args) { return initializeCore(args); })
      .addValue("initializeApp", [this](const json& args) { return initializeApp(args); });
}

void CloudCoreBridge::handle(const std::string& message, const plugin::Reply& reply) { methods_.handle(message, reply); }

json CloudCoreBridge::initializeCore(const json&) {
  json apps = json::array();
  // The map keeps its keys in order, so the apps are listed sorted by name.
  for (const auto& [name, options] : registry_.apps()) apps.push_back({{"name", name}, {"options", toJson(options)}});
  return {{"apps", apps}};
}

json CloudCoreBridge::initializeApp(const json& args) {
  // A missing or empty name, or options that are not an object, are refused.
  if (!args.is_object() || !args.contains("appName") || !args["appName"].is_string() ||
      args["appName"].get<std::string>().empty() || !args.contains("options") || !args["options"].is_object())
    throw plugin::MethodError("bad-request", "initializeApp needs appName and options");
  std::string name = args["appName"].get<std::string>();
  // For an existing name this returns the stored options, not the ones sent.
  const AppOptions& app = registry_.create(name, appOptionsFromJson(args["options"]));
  return {{"name", name}, {"options", toJson(app)}};
}

}  // namespace qv::cloud
