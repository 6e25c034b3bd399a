// The real cloud-core and document-store bridges behind the test loop's channels, as the
// host registers them, with every method that reaches them recorded. A new set replaces
// the previous one; the handlers keep their set alive, so a late reply never meets a
// destroyed bridge. The app side's own state is reset with it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "cloud_core_bridge.h"
#include "document_store_bridge.h"
#include "qv/channel.h"
#include "qv/cloud_client.h"
#include "qv/test_loop.h"
#include "qv/test_plugin_context.h"

namespace qv::test {

class CloudBridges {
 public:
  explicit CloudBridges(VirtualLoop& loop) : parts_(std::make_shared<Parts>(loop)) {
    qv::cloud::testing::resetClientState();
    auto parts = parts_;
    loop.setChannelHandler("qv/cloud_core", [parts](std::string message, std::function<void(std::string)> reply) {
      parts->record("qv/cloud_core", message);
      parts->core.handle(message, reply);
    });
    loop.setChannelHandler("qv/document_store", [parts](std::string message, std::function<void(std::string)> reply) {
      parts->record("qv/document_store", message);
      parts->store.handle(message, reply);
    });
  }

  // "channel method", in the order they arrived, and the arguments of each.
  const std::vector<std::string>& calls() const { return parts_->calls; }
  const std::vector<nlohmann::json>& arguments() const { return parts_->arguments; }
  bool called(const std::string& channelAndMethod) const {
    for (const auto& c : parts_->calls)
      if (c == channelAndMethod) return true;
    return false;
  }

 private:
  struct Parts {
    explicit Parts(VirtualLoop& loop) : context(loop), core(registry), store(context, registry) {}
    void record(const std::string& channel, const std::string& message) {
      std::string method;
      nlohmann::json args;
      calls.push_back(channel + " " + (qv::decodeRequest(message, method, args) ? method : std::string("?")));
      arguments.push_back(args);
    }
    qv::test::TestPluginContext context;
    qv::cloud::AppRegistry registry;
    qv::cloud::CloudCoreBridge core;
    qv::cloud::DocumentStoreBridge store;
    std::vector<std::string> calls;
    std::vector<nlohmann::json> arguments;
  };
  std::shared_ptr<Parts> parts_;
};

}  // namespace qv::test
