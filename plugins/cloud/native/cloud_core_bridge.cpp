#include "cloud_core_bridge.h"

#include "qv/channel.h"

namespace qv::cloud {

using nlohmann::json;

void CloudCoreBridge::handle(const std::string& message, const plugin::Reply& reply) {
  std::string method;
  json args;
  if (!decodeRequest(message, method, args)) {
    reply(encodeError("bad-request", "malformed request"));
    return;
  }
  if (method == "initializeCore") {
    json apps = json::array();
    for (const auto& [name, options] : registry_.apps()) apps.push_back({{"name", name}, {"options", toJson(options)}});
    reply(encodeSuccess({{"apps", apps}}));
  } else if (method == "initializeApp") {
    if (!args.is_object() || !args.contains("appName") || !args["appName"].is_string() ||
        args["appName"].get<std::string>().empty() || !args.contains("options") || !args["options"].is_object()) {
      reply(encodeError("bad-request", "initializeApp needs appName and options"));
      return;
    }
    std::string name = args["appName"].get<std::string>();
    const AppOptions& app = registry_.create(name, appOptionsFromJson(args["options"]));
    reply(encodeSuccess({{"name", name}, {"options", toJson(app)}}));
  } else {
    reply(encodeError("not-implemented", "unknown method " + method));
  }
}

}  // namespace qv::cloud
