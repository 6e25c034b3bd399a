// The cloud apps that exist in this process, by name, with their options. One registry
// is shared by the cloud-core bridge (which creates apps) and the document-store bridge
// (which reads an app's project and key). UI thread only.
#pragma once
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qv::cloud {

struct AppOptions {
  std::string apiKey;  // secret: never logged, shown or put in a URL
  std::string appId;
  std::string messagingSenderId;
  std::string projectId;
  std::string authDomain;
  std::string storageBucket;
  std::string measurementId;
};

// {"apiKey", "appId", "messagingSenderId", "projectId", "authDomain", "storageBucket",
//  "measurementId"}: texts; a missing one is empty.
nlohmann::json toJson(const AppOptions& options);
AppOptions appOptionsFromJson(const nlohmann::json& j);

class AppRegistry {
 public:
  // The process's registry (the one the registered bridges share).
  static AppRegistry& process();

  const std::map<std::string, AppOptions>& apps() const { return apps_; }
  std::optional<AppOptions> find(const std::string& name) const;
  // Creates the app unless one of that name exists; returns the app of that name.
  const AppOptions& create(const std::string& name, const AppOptions& options);

 private:
  std::map<std::string, AppOptions> apps_;
};

}  // namespace qv::cloud
