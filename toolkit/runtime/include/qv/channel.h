// The app's side of the method channels: invokeMethod sends a request over the loop and
// resolves with the reply's result (the bytes: qv/channel_codec.h). An error reply fails
// the task with a ChannelError carrying the reply's code and message; a channel without a
// handler fails it with MissingPluginError.
#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "qv/channel_codec.h"
#include "qv/task.h"

namespace qv {

class MissingPluginError : public std::runtime_error {
 public:
  explicit MissingPluginError(const std::string& channel)
      : std::runtime_error("no handler on channel " + channel) {}
};

Task<nlohmann::json> invokeMethod(std::string channel, std::string method,
                                  nlohmann::json args = nullptr);

}  // namespace qv
