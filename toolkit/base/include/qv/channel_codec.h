// The bytes of a method call on a named channel, the same for every channel:
//   request  {"method": "<name>", "args": <any JSON>}
//   reply    {"ok": true, "result": <any JSON>}
//         or {"ok": false, "code": "<code>", "message": "<text>"}
// An unknown method is answered with code "not-implemented".
//
// Both sides use it: native handlers (the plugins, the host's bridges) decode requests and
// encode replies; the app's channel client (invokeMethod, qv/channel.h in the runtime)
// encodes requests and decodes replies. It needs no loop and no engine.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "qv/coded_error.h"

namespace qv {

// The failure an error reply stands for. The channel client throws it with what()
// reading "<code>: <message>" (channelError()).
using ChannelError = CodedError;
CodedError channelError(std::string code, std::string message);

std::string encodeRequest(const std::string& method, const nlohmann::json& args);
// Parses a request; false when the bytes are not a request.
bool decodeRequest(const std::string& bytes, std::string& method, nlohmann::json& args);

std::string encodeSuccess(const nlohmann::json& result);
std::string encodeError(const std::string& code, const std::string& message);
// The result of a success reply. An error reply throws channelError() with its code and
// message (a missing code reads "error"); bytes that are no reply throw "bad-reply"
// "malformed reply on <channel>".
nlohmann::json decodeReply(const std::string& bytes, const std::string& channel);

}  // namespace qv
