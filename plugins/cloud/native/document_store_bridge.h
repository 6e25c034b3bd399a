// The native side of channel "qv/document_store": document-store instances of the
// process's cloud apps and one-time document reads over the REST API (firestore_rest.h).
//
// Methods (args -> result):
//   getDocument {"appName": text, "databaseId": text, "path": "collection/document",
//                "settings": {"persistenceEnabled": bool}?}
//       -> {"exists": bool, "fields": {name: REST value}}
//       The read runs on a thread of its own and is answered on the UI thread; a read
//       that gets no answer within the deadline (10 s, a UI-thread timer) fails with
//       "unavailable". Settings are taken when the instance is first used; nothing is
//       ever cached, so persistenceEnabled false asks for what already holds.
//   terminate {"appName": text, "databaseId": text?}
//       releases the instance (its settings); a later read makes a new one.
// Errors: "no-app" (no app of that name), "invalid-argument", "bad-request",
// "not-implemented", and the store's codes ("permission-denied", "unavailable", ...).
// No error text holds the app's API key.
#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "app_registry.h"
#include "firestore_rest.h"
#include "qv/method_table.h"
#include "qv/plugin_context.h"

namespace qv::cloud {

inline constexpr const char* kDocumentStoreChannel = "qv/document_store";

class DocumentStoreBridge {
 public:
  // Both must outlive the bridge. A read's thread may outlive all three: it
  // answers through the context's lifeline, so a read that ends after the context has
  // gone is dropped.
  DocumentStoreBridge(plugin::PluginContext& context, AppRegistry& registry);
  // Its method table holds this object's address.
  DocumentStoreBridge(const DocumentStoreBridge&) = delete;
  DocumentStoreBridge& operator=(const DocumentStoreBridge&) = delete;

  void handle(const std::string& message, const plugin::Reply& reply);

  // Test seams: read from this endpoint instead of the production one (the emulator
  // variable still wins), and give up after this long.
  void setEndpointForTesting(std::optional<Endpoint> endpoint) { endpointOverride_ = std::move(endpoint); }
  void setDeadlineForTesting(std::chrono::milliseconds deadline) { deadline_ = deadline; }

  static constexpr std::chrono::milliseconds kDeadline{10'000};

 private:
  struct Instance {
    bool persistenceEnabled = true;
  };

  void getDocument(const nlohmann::json& args, const plugin::Reply& reply);
  nlohmann::json terminate(const nlohmann::json& args);
  Endpoint endpoint() const;

  plugin::PluginContext& context_;
  AppRegistry& registry_;
  std::map<std::string, Instance> instances_;  // by app name and database
  std::optional<Endpoint> endpointOverride_;
  std::chrono::milliseconds deadline_ = kDeadline;
  plugin::MethodTable methods_{plugin::MethodTable::Args::StrictObject};
};

}  // namespace qv::cloud
