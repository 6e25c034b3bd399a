#include "document_store_bridge.h"

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "qv/channel_codec.h"
#include "qv/utf.h"

namespace qv::cloud {
namespace {

using nlohmann::json;

std::string text(const json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw ReadError("bad-request", std::string(key) + " is not a text");
  return it->get<std::string>();
}

// The outcome of one read, handed from the thread that does the request to the one that
// watches the deadline. Either may finish last, so both hold it.
struct Pending {
  std::mutex mu;
  std::condition_variable done;
  std::optional<std::string> reply;  // encoded
};

std::string readOnce(const Endpoint& endpoint, const std::string& path, const std::string& apiKey, int timeoutMs) {
  try {
    HttpAnswer answer = httpGet(endpoint, path, apiKey, timeoutMs);
    return encodeSuccess(interpretAnswer(answer, apiKey));
  } catch (const ReadError& e) {
    return encodeError(e.code, e.what());
  } catch (const std::exception& e) {
    return encodeError("internal", e.what());
  }
}

}  // namespace

DocumentStoreBridge::DocumentStoreBridge(plugin::PluginContext& context, AppRegistry& registry)
    : context_(context), registry_(registry) {
  methods_.add("getDocument", [this](const json& args, const plugin::Reply& reply) { getDocument(args, reply); })
      .addValue("terminate", [this](const json& args) { return terminate(args); });
}

Endpoint DocumentStoreBridge::endpoint() const {
  if (auto emulator = emulatorEndpoint(utf::getEnv("FIRESTORE_EMULATOR_HOST").value_or(""))) return *emulator;
  return endpointOverride_ ? *endpointOverride_ : productionEndpoint();
}

void DocumentStoreBridge::handle(const std::string& message, const plugin::Reply& reply) {
  methods_.handle(message, reply);
}

json DocumentStoreBridge::terminate(const json& args) {
  std::string app = text(args, "appName");
  if (!registry_.find(app)) throw ReadError("no-app", "no cloud app named \"" + app + "\"");
  instances_.erase(app + "/" + text(args, "databaseId", "(default)"));
  return nullptr;
}

void DocumentStoreBridge::getDocument(const json& args, const plugin::Reply& reply) {
  std::string appName = text(args, "appName");
  auto app = registry_.find(appName);
  if (!app) throw ReadError("no-app", "no cloud app named \"" + appName + "\"");
  std::string databaseId = text(args, "databaseId", "(default)");
  std::string path = documentRequestPath(app->projectId, databaseId, text(args, "path"));
  Endpoint where = endpoint();

  auto [instance, created] = instances_.try_emplace(appName + "/" + databaseId);
  if (created) {
    if (auto settings = args.find("settings"); settings != args.end() && settings->is_object()) {
      // A setting of another type has always been a failure of the bridge ("internal"),
      // not a refused request, which the table would make of a JSON error.
      try {
        instance->second.persistenceEnabled = settings->value("persistenceEnabled", true);
      } catch (const json::exception& e) {
        throw std::runtime_error(e.what());
      }
    }
  }

  // The request itself may hang in a system call longer than any of WinHTTP's per-phase
  // timeouts add up to; a second thread watches the overall deadline, answers when it
  // passes and leaves the request to end on its own.
  auto pending = std::make_shared<Pending>();
  int timeoutMs = static_cast<int>(deadline_.count());
  std::thread([pending, where, path, apiKey = app->apiKey, timeoutMs] {
    std::string result = readOnce(where, path, apiKey, timeoutMs);
    std::lock_guard lock(pending->mu);
    pending->reply = std::move(result);
    pending->done.notify_all();
  }).detach();

  context_.workStarted();
  // The watcher may outlive the bridge and its context (the engine ends while a read is
  // under way): it reaches the UI thread only through the lifeline, which then drops it.
  std::thread([lifeline = context_.lifeline(), pending, reply, deadline = deadline_]() mutable {
    std::string result;
    {
      std::unique_lock lock(pending->mu);
      if (pending->done.wait_for(lock, deadline, [&] { return pending->reply.has_value(); }))
        result = *pending->reply;
      else
        result = encodeError("unavailable", "the document store did not answer within " +
                                                std::to_string(deadline.count()) + " ms");
    }
    lifeline->post([reply = std::move(reply), result] { reply(result); });
    lifeline->workFinished();
  }).detach();
}

}  // namespace qv::cloud
