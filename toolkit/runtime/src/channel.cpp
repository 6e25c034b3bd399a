#include "qv/channel.h"

#include <optional>

#include "qv/loop.h"

namespace qv {

Task<nlohmann::json> invokeMethod(std::string channel, std::string method, nlohmann::json args) {
  std::string request = encodeRequest(method, args);
  // A named awaitable: GCC 12 mishandles the destruction of a temporary awaitable that
  // owns a callable in a co_await expression.
  Completion<std::optional<std::string>> send([&](Completion<std::optional<std::string>>::Resolve resolve) {
    loop().sendMessage(channel, std::move(request), std::move(resolve));
  });
  auto reply = co_await send;
  if (!reply) throw MissingPluginError(channel);
  co_return decodeReply(*reply, channel);
}

}  // namespace qv
