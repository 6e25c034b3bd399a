// Method calls over named channels. One codec for every channel:
//   request  {"method": "<name>", "args": <any JSON>}
//   reply    {"ok": true, "result": <any JSON>}
//         or {"ok": false, "code": "<code>", "message": "<text>"}
// An unknown method is answered with code "not-implemented". A channel without a handler
// makes invokeMethod throw MissingPluginError.
#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "qv/task.h"

namespace qv {

class ChannelError : public std::runtime_error {
 public:
  ChannelError(std::string code, const std::string& message)
      : std::runtime_error(code + ": " + message), code(std::move(code)), message(message) {}
  const std::string code;
  const std::string message;
};

class MissingPluginError : public std::runtime_error {
 public:
  explicit MissingPluginError(const std::string& channel)
      : std::runtime_error("no handler on channel " + channel) {}
};

Task<nlohmann::json> invokeMethod(std::string channel, std::string method,
                                  nlohmann::json args = nullptr);

// Codec helpers for the native side of a channel.
std::string encodeSuccess(const nlohmann::json& result);
std::string encodeError(const std::string& code, const std::string& message);
// Parses a request; false when the bytes are not a request.
bool decodeRequest(const std::string& bytes, std::string& method, nlohmann::json& args);

}  // namespace qv
