#include "document_store_bridge.h"

#include <windows.h>

#include <memory>
#include <stdexcept>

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

// One read: a thread of its own does the request and posts its outcome to the UI thread,
// and a timer on the UI thread answers "unavailable" at the deadline. Whichever comes
// first answers; the other finds the read answered. The thread holds the read, never the
// bridge or its context: it may outlive both and reaches the UI thread only through the
// lifeline, which drops what it hands over once the context has ended. Its code is part
// of the program, never unloaded; at process exit the system ends a read still under way.
// (One thread a read, and no registered wait: under Wine every extra thread costs about
// a megabyte of memory while it lives.)
struct Read {
  Endpoint where;
  std::string path;
  std::string apiKey;
  int timeoutMs = 0;
  std::shared_ptr<plugin::Lifeline> lifeline;
  plugin::Reply reply;
  bool answered = false;  // UI thread only

  // UI thread.
  void answer(const std::string& result) {
    if (answered) return;
    answered = true;
    reply(result);
    lifeline->workFinished();
  }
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

  // The request itself may stay in a system call past WinHTTP's timeouts (name
  // resolution); the timer answers at the deadline all the same and leaves the request
  // to end on its own.
  auto read = std::make_shared<Read>();
  read->where = where;
  read->path = path;
  read->apiKey = app->apiKey;
  read->timeoutMs = static_cast<int>(deadline_.count());
  read->lifeline = context_.lifeline();
  read->reply = reply;

  auto request = [](void* param) -> DWORD {
    std::unique_ptr<std::shared_ptr<Read>> held(static_cast<std::shared_ptr<Read>*>(param));
    std::shared_ptr<Read> r = *held;
    std::string result = readOnce(r->where, r->path, r->apiKey, r->timeoutMs);
    r->lifeline->post([r, result = std::move(result)] { r->answer(result); });
    return 0;
  };

  context_.workStarted();
  context_.startTimer(read->timeoutMs, [read] {
    read->answer(encodeError("unavailable",
                             "the document store did not answer within " + std::to_string(read->timeoutMs) + " ms"));
  });
  auto* forRequest = new std::shared_ptr<Read>(read);
  HANDLE thread = CreateThread(nullptr, 0, request, forRequest, 0, nullptr);
  if (!thread) {
    delete forRequest;
    read->lifeline->post([read] { read->answer(encodeError("internal", "cannot start the read: no thread")); });
    return;
  }
  CloseHandle(thread);
}

}  // namespace qv::cloud
