#include "app_registry.h"

namespace qv::cloud {

using nlohmann::json;

json toJson(const AppOptions& o) {
  return {{"apiKey", o.apiKey},         {"appId", o.appId},
          {"messagingSenderId", o.messagingSenderId}, {"projectId", o.projectId},
          {"authDomain", o.authDomain}, {"storageBucket", o.storageBucket},
          {"measurementId", o.measurementId}};
}

AppOptions appOptionsFromJson(const json& j) {
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (!j.is_object()) return {};
  return {text("apiKey"),     text("appId"),         text("messagingSenderId"), text("projectId"),
          text("authDomain"), text("storageBucket"), text("measurementId")};
}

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
  return apps_.try_emplace(name, options).first->second;
}

}  // namespace qv::cloud
