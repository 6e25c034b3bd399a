/*
 * Holds the process's named cloud apps and converts their options to and from JSON through the
 * shared codec. An app's first creation fixes its options.
 */
#include "app_registry.h"

#include "qv/cloud_options_codec.h"

namespace qv::cloud {

using nlohmann::json;

json toJson(const AppOptions& o) { return codec::optionsToJson(o); }

AppOptions appOptionsFromJson(const json& j) { return codec::optionsFromJson<AppOptions>(j); }

AppRegistry& AppRegistry::process() {
  static AppRegistry registry;
  return registry;
}

std::optional<AppOptions> AppRegistry::find(const std::string& name) const {
  auto it = apps_.find(name);
  if (it == apps_.end()) return std::nullopt;
  return it->second;
}

const AppOptions& AppRegistry::create(const std::string& name, const AppOptions& options) {
  // try_emplace leaves an existing app untouched and returns it, ignoring `options`.
  return apps_.try_emplace(name, options).first->second;
}

}  // namespace qv::cloud
