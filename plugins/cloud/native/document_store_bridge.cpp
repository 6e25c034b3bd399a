#include "document_store_bridge.h"

#include <windows.h>

#include <memory>
#include <mutex>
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

// One read on the system's thread pool: a work item does the request, and a wait on
// `finished` with the deadline as its timeout answers the app, with the read's outcome
// or, once the deadline has passed, with "unavailable". Both hold the read; whichever
// ends last frees it (and the event). Neither holds the bridge or its context: they may
// outlive both and reach the UI thread only through the lifeline, which then drops what
// they hand it. Their code is part of the program, never unloaded; at process exit the
// system ends a read that is still under way.
struct Read {
  Endpoint where;
  std::string path;
  std::string apiKey;
  int timeoutMs = 0;
  std::shared_ptr<plugin::Lifeline> lifeline;
  plugin::Reply reply;

  std::mutex mu;
  std::optional<std::string> outcome;  // encoded
  HANDLE finished = nullptr;           // manual-reset event, set with outcome
  HANDLE wait = nullptr;               // the registered wait, released by its callback

  ~Read() {
    if (finished) CloseHandle(finished);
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
  // resolution); the wait answers at the deadline all the same and leaves the request to
  // end on its own.
  auto read = std::make_shared<Read>();
  read->where = where;
  read->path = path;
  read->apiKey = app->apiKey;
  read->timeoutMs = static_cast<int>(deadline_.count());
  read->lifeline = context_.lifeline();
  read->reply = reply;
  read->finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!read->finished) throw std::runtime_error("cannot start the read: no event");

  auto request = [](void* param) -> DWORD {
    std::unique_ptr<std::shared_ptr<Read>> held(static_cast<std::shared_ptr<Read>*>(param));
    Read& r = **held;
    std::string result = readOnce(r.where, r.path, r.apiKey, r.timeoutMs);
    std::lock_guard lock(r.mu);
    r.outcome = std::move(result);
    SetEvent(r.finished);
    return 0;
  };
  auto answer = [](void* param, BOOLEAN timedOut) {
    std::unique_ptr<std::shared_ptr<Read>> held(static_cast<std::shared_ptr<Read>*>(param));
    Read& r = **held;
    std::string result;
    {
      std::lock_guard lock(r.mu);  // also waits until the registration has stored `wait`
      UnregisterWait(r.wait);      // a one-shot wait: releases it once this callback returns
      result = !timedOut && r.outcome
                   ? *r.outcome
                   : encodeError("unavailable", "the document store did not answer within " +
                                                    std::to_string(r.timeoutMs) + " ms");
    }
    r.lifeline->post([reply = std::move(r.reply), result] { reply(result); });
    r.lifeline->workFinished();
  };

  context_.workStarted();
  {
    std::lock_guard lock(read->mu);
    auto* forAnswer = new std::shared_ptr<Read>(read);
    if (!RegisterWaitForSingleObject(&read->wait, read->finished, answer, forAnswer, static_cast<ULONG>(read->timeoutMs),
                                     WT_EXECUTEONLYONCE)) {
      delete forAnswer;
      context_.workFinished();
      throw std::runtime_error("cannot start the read: no wait");
    }
  }
  auto* forRequest = new std::shared_ptr<Read>(read);
  if (!QueueUserWorkItem(request, forRequest, WT_EXECUTELONGFUNCTION)) {
    delete forRequest;
    std::lock_guard lock(read->mu);
    read->outcome = encodeError("internal", "cannot start the read: no worker");
    SetEvent(read->finished);  // the wait answers with it
  }
}

}  // namespace qv::cloud
