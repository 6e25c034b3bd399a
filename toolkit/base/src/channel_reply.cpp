// The client's half of the codec: requests out, replies in.
#include "qv/channel_codec.h"

namespace qv {

using nlohmann::json;

// shown must be built before code and message are moved into the error, or it would join
// moved-from strings; ("no-window", "not yet") gives what() "no-window: not yet".
CodedError channelError(std::string code, std::string message) {
  std::string shown = code + ": " + message;
  return CodedError(std::move(code), std::move(message), shown);
}

std::string encodeRequest(const std::string& method, const json& args) {
  return json{{"method", method}, {"args", args}}.dump();
}

json decodeReply(const std::string& bytes, const std::string& channel) {
  auto answer = json::parse(bytes, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) throw channelError("bad-reply", "malformed reply on " + channel);
  // A reply without "ok" counts as a failure, and a success without "result" yields null.
  if (answer.value("ok", false)) return answer.value("result", json());
  throw channelError(answer.value("code", std::string("error")), answer.value("message", std::string()));
}

}  // namespace qv
