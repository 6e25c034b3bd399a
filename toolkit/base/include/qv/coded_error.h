// A failure with a code for programs ("bad-request", "no-app", "unavailable", ...) and a
// text for people: the one exception type for such pairs. A plugin's method table
// answers it with its code and message; the channel client throws it for an error reply;
// the cloud client throws it for a failed call.
//
// code and message are always the two parts alone. what() is the message, unless the
// thrower composes a text of its own from both (the channel client's "<code>: <message>",
// see channelError() in qv/channel_codec.h).
#pragma once
#include <stdexcept>
#include <string>

namespace qv {

class CodedError : public std::runtime_error {
 public:
  // what() is the message.
  CodedError(std::string errorCode, const std::string& text)
      : std::runtime_error(text), code(std::move(errorCode)), message(text) {}
  // what() is `shown`.
  CodedError(std::string errorCode, std::string text, const std::string& shown)
      : std::runtime_error(shown), code(std::move(errorCode)), message(std::move(text)) {}

  const std::string code;
  const std::string message;
};

}  // namespace qv
