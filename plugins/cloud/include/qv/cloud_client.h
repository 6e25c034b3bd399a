// App-side clients of the cloud-core bridge (channel "qv/cloud_core") and the
// document-store bridge (channel "qv/document_store"). Failures are thrown as CloudError
// with a code ("duplicate-app", "no-app", "unavailable", "permission-denied", ...) and
// what() reading "[<code>] <message>". No error text holds the API key.
#pragma once
#include <map>
#include <string>

#include "qv/coded_error.h"
#include "qv/task.h"

namespace qv::cloud {

using CloudError = CodedError;

struct Options {
  std::string apiKey;  // secret: never logged or shown
  std::string appId;
  std::string messagingSenderId;
  std::string projectId;
  std::string authDomain;
  std::string storageBucket;
  std::string measurementId;
};

// Initialises the default app "[DEFAULT]" with the options:
// 1. the first call in the process takes over the apps that exist on the native side;
// 2. without a registered "[DEFAULT]" the bridge creates it, and its answer is registered;
// 3. a registered default app whose API key or storage bucket differs from the options
//    fails with "duplicate-app" (the other five options are not compared);
// 4. no default app after that fails with "no-app".
Task<void> initializeDefaultApp(const Options& options);
// Whether the default app is registered on this side.
bool hasDefaultApp();

// Settings of the default app's document-store instance, made before its first use (they
// travel with its requests). CloudError("no-app") without a default app;
// CloudError("failed-precondition") for a different setting once the instance was used.
void setDocumentStoreSettings(bool persistenceEnabled);

struct FieldValue {
  enum class Kind { Null, String, Other };
  Kind kind = Kind::Null;
  std::string text;      // for String
  std::string typeName;  // the stored type, for Other ("integerValue", "mapValue", ...)
};

struct DocumentSnapshot {
  bool exists = false;
  std::map<std::string, FieldValue> fields;  // empty when the document has none
};

// One read of collection/document from the default app's database "(default)".
// CloudError("no-app") without a default app, "invalid-argument" for a path that names
// no document, else the store's code.
Task<DocumentSnapshot> getDocument(std::string collection, std::string documentId);

// Releases the default app's document-store instance; CloudError("no-app") without one.
Task<void> terminateDocumentStore();

namespace testing {
// Forgets what this side knows (registered apps, settings), as at process start.
void resetClientState();
}  // namespace testing

}  // namespace qv::cloud
