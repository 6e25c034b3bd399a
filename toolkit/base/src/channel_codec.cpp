// The handler's half of the codec: requests in, replies out. The client's half is in
// channel_reply.cpp, so that native code, which uses only this half, links only this one.
#include "qv/channel_codec.h"

namespace qv {

using nlohmann::json;

bool decodeRequest(const std::string& bytes, std::string& method, json& args) {
  auto j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("method") || !j["method"].is_string()) return false;
  method = j["method"].get<std::string>();
  args = j.value("args", json());
  return true;
}

std::string encodeSuccess(const json& result) { return json{{"ok", true}, {"result", result}}.dump(); }

std::string encodeError(const std::string& code, const std::string& message) {
  return json{{"ok", false}, {"code", code}, {"message", message}}.dump();
}

}  // namespace qv
