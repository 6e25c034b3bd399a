/*
 * Keeps the app side's view of the cloud plugin in one process-wide ClientState and talks to the
 * native bridges through `call`, which turns channel failures into CloudError.
 * initializeDefaultApp fills the known apps. setDocumentStoreSettings, getDocument and
 * terminateDocumentStore each need the default app and throw "no-app" until it is registered. A
 * persistence setting is stored here and sent with every getDocument request. Once a read has been
 * attempted, the setting is frozen until terminateDocumentStore clears both the setting and the
 * used flag.
 */
#include "qv/cloud_client.h"
#include "qv/cloud_options_codec.h"

#include <optional>

#include "qv/channel.h"

namespace qv::cloud {
namespace {

using nlohmann::json;

constexpr const char* kCoreChannel = "qv/cloud_core";
constexpr const char* kStoreChannel = "qv/document_store";
constexpr const char* kDefaultApp = "[DEFAULT]";
constexpr const char* kDefaultDatabase = "(default)";

struct ClientState {
  bool coreInitialized = false;
  std::map<std::string, Options> apps;
  std::optional<bool> persistenceEnabled;  // the instance's setting, when one was made
  bool storeUsed = false;                  // a request reached the instance since its start
};

ClientState& state() {
  static ClientState s;
  return s;
}

// For code "no-app" and message "m", what() reads "[no-app] m". The shown text is built before the
// two strings are moved into the error.
CodedError cloudError(std::string code, std::string message) {
  std::string shown = "[" + code + "] " + message;
  return CodedError(std::move(code), std::move(message), shown);
}

json toJson(const Options& o) { return codec::optionsToJson(o); }

Options optionsFromJson(const json& j) { return codec::optionsFromJson<Options>(j); }

// A call on a bridge channel, with the bridge's failures as CloudError.
Task<json> call(const char* channel, std::string method, json args) {
  try {
    co_return co_await invokeMethod(channel, std::move(method), std::move(args));
  } catch (const ChannelError& e) {
    throw cloudError(e.code, e.message);
  } catch (const MissingPluginError& e) {
    // A channel with no native handler becomes code "unavailable", carrying the exception's text.
    throw cloudError("unavailable", e.what());
  }
}

void requireDefaultApp() {
  if (!hasDefaultApp()) throw cloudError("no-app", "No cloud app \"[DEFAULT]\" has been created");
}

FieldValue fieldValue(const json& value) {
  FieldValue f;
  // An object with two keys, or any non-object, is Other with an empty typeName.
  if (!value.is_object() || value.size() != 1) {
    f.kind = FieldValue::Kind::Other;  // not a value the store writes: certainly not a text
    return f;
  }
  // The object's own iterator: its key lives in the object (items() would hand out a
  // proxy that the optimiser sees dangling).
  const auto entry = value.begin();
  const std::string& type = entry.key();
  const json& content = entry.value();
  // {"stringValue": "a"} gives String "a", while {"stringValue": 5} gives Other with typeName
  // "stringValue", and {"integerValue": "5"} gives Other with typeName "integerValue".
  if (type == "stringValue" && content.is_string()) {
    f.kind = FieldValue::Kind::String;
    f.text = content.get<std::string>();
  } else if (type == "nullValue") {
    f.kind = FieldValue::Kind::Null;
  } else {
    f.kind = FieldValue::Kind::Other;
    f.typeName = type;
  }
  return f;
}

// GCC 12 cannot keep a braced list with string literals alive across a co_await inside a
// coroutine ("array used as initializer"), so requests are built by plain functions.
json initializeAppArgs(const Options& options) { return {{"appName", kDefaultApp}, {"options", toJson(options)}}; }

json documentArgs(const std::string& path) {
  json args = {{"appName", kDefaultApp}, {"databaseId", kDefaultDatabase}, {"path", path}};
  // "settings" is sent only after setDocumentStoreSettings has stored a value.
  if (state().persistenceEnabled) args["settings"] = {{"persistenceEnabled", *state().persistenceEnabled}};
  return args;
}

json instanceArgs() { return {{"appName", kDefaultApp}, {"databaseId", kDefaultDatabase}}; }

}  // namespace

Task<void> initializeDefaultApp(const Options& given) {
  const Options options = given;  // the caller's object may be gone after the first wait
  ClientState& s = state();
  // Only the first successful call asks for the native apps. If the call throws, the flag stays
  // false and the next call asks again.
  if (!s.coreInitialized) {
    json answer = co_await call(kCoreChannel, "initializeCore", json::object());
    if (answer.contains("apps") && answer["apps"].is_array()) {
      for (const auto& app : answer["apps"]) {
        if (!app.is_object() || !app.contains("name") || !app["name"].is_string()) continue;
        s.apps[app["name"].get<std::string>()] = optionsFromJson(app.value("options", json::object()));
      }
    }
    s.coreInitialized = true;
  }
  if (!s.apps.count(kDefaultApp)) {
    json answer = co_await call(kCoreChannel, "initializeApp", initializeAppArgs(options));
    std::string name = answer.value("name", std::string());
    // The app is registered under the name the bridge answers with; any name other than
    // "[DEFAULT]" leads to the "no-app" below.
    if (name.empty()) throw cloudError("internal", "the cloud-core bridge answered without an app name");
    s.apps[name] = optionsFromJson(answer.value("options", json::object()));
  }
  auto it = s.apps.find(kDefaultApp);
  if (it == s.apps.end()) throw cloudError("no-app", "No cloud app \"[DEFAULT]\" has been created");
  // Only these two options are compared; a match returns without a change.
  if (it->second.apiKey != options.apiKey || it->second.storageBucket != options.storageBucket)
    throw cloudError("duplicate-app", "A cloud app named \"[DEFAULT]\" already exists with different options");
}

bool hasDefaultApp() { return state().apps.count(kDefaultApp) != 0; }

void setDocumentStoreSettings(bool persistenceEnabled) {
  requireDefaultApp();
  ClientState& s = state();
  // An unset value counts as true: after a read with no setting, true is accepted and false is
  // refused.
  if (s.storeUsed && s.persistenceEnabled.value_or(true) != persistenceEnabled)
    throw cloudError("failed-precondition",
                     "The document store has already been used; its settings can no longer be changed");
  s.persistenceEnabled = persistenceEnabled;
}

Task<DocumentSnapshot> getDocument(std::string collection, std::string documentId) {
  requireDefaultApp();
  json args = documentArgs(collection + "/" + documentId);
  // Marked before the request is awaited, so a read that fails still freezes the settings.
  state().storeUsed = true;
  json answer = co_await call(kStoreChannel, "getDocument", std::move(args));
  DocumentSnapshot snapshot;
  // A missing "exists" reads as false; a "fields" value that is not an object leaves the map
  // empty.
  snapshot.exists = answer.value("exists", false);
  if (auto fields = answer.find("fields"); fields != answer.end() && fields->is_object())
    for (const auto& [name, value] : fields->items()) snapshot.fields[name] = fieldValue(value);
  co_return snapshot;
}

Task<void> terminateDocumentStore() {
  requireDefaultApp();
  // State is reset only after the bridge answers; a thrown CloudError leaves the setting and the
  // used flag as they were.
  co_await call(kStoreChannel, "terminate", instanceArgs());
  ClientState& s = state();
  s.storeUsed = false;
  s.persistenceEnabled.reset();
}

namespace testing {
void resetClientState() { state() = ClientState{}; }
}  // namespace testing

}  // namespace qv::cloud
