#include "qv/channel.h"

#include <optional>

#include "qv/loop.h"

namespace qv {

Task<nlohmann::json> invokeMethod(std::string channel, std::string method, nlohmann::json args) {
  nlohmann::json request = {{"method", method}, {"args", std::move(args)}};
  // A named awaitable: GCC 12 mishandles the destruction of a temporary awaitable that
  // owns a callable in a co_await expression.
  Completion<std::optional<std::string>> send([&](Completion<std::optional<std::string>>::Resolve resolve) {
    loop().sendMessage(channel, request.dump(), std::move(resolve));
  });
  auto reply = co_await send;
  if (!reply) throw MissingPluginError(channel);
  auto answer = nlohmann::json::parse(*reply, nullptr, false);
  if (answer.is_discarded() || !answer.is_object())
    throw ChannelError("bad-reply", "malformed reply on " + channel);
  if (answer.value("ok", false)) co_return answer.value("result", nlohmann::json());
  throw ChannelError(answer.value("code", std::string("error")), answer.value("message", std::string()));
}

std::string encodeSuccess(const nlohmann::json& result) {
  return nlohmann::json{{"ok", true}, {"result", result}}.dump();
}

std::string encodeError(const std::string& code, const std::string& message) {
  return nlohmann::json{{"ok", false}, {"code", code}, {"message", message}}.dump();
}

bool decodeRequest(const std::string& bytes, std::string& method, nlohmann::json& args) {
  auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("method") || !j["method"].is_string()) return false;
  method = j["method"].get<std::string>();
  args = j.value("args", nlohmann::json());
  return true;
}

}  // namespace qv
