// The cloud client and both bridges together against the local document-store server:
// the app-side calls go over the virtual loop's channels to the real bridges, which read
// over real WinHTTP from store_server.py (fixture "store_server").
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "cloud_core_bridge.h"
#include "document_store_bridge.h"
#include "qv/cloud_client.h"
#include "qv/plugin_registration.h"
#include "qv/store_server.h"
#include "qv/test/scoped_env.h"
#include "qv/test_plugin_context.h"

namespace {

using nlohmann::json;
using qv::cloud::CloudError;
using qv::cloud::FieldValue;

// Every test reads this one document of its own project.
constexpr const char* kDoc = "app_config/desktop";
// Long and unique, so a search of any message or request dump for it finds only real leaks.
constexpr const char* kApiKey = "AIzaTest-0123456789abcdefghijklmnopqrstu";  // 39 characters, like a real key

qv::cloud::Options optionsFor(const std::string& project) {
  return {kApiKey, "1:1:windows:1", "1", project, project + ".firebaseapp.com", project + ".appspot.com", "G-1"};
}

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the client's default app, so each test starts from "no app".
    qv::cloud::testing::resetClientState();
    loop.setChannelHandler("qv/cloud_core", [this](std::string m, auto reply) { core.handle(m, reply); });
    loop.setChannelHandler("qv/document_store", [this](std::string m, auto reply) { store.handle(m, reply); });
    // One project per test, so the server's documents and request logs do not mix between tests.
    project = std::string("cloud-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : project) if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    // Tests read from the fixture's emulator unless they switch it off.
    useEmulator(true);
  }
  void useEmulator(bool on) {
    // Resetting first restores the old variable before the new scope sets its value, so the two
    // scopes never overlap.
    emulator.reset();
    emulator.emplace("FIRESTORE_EMULATOR_HOST", on ? std::optional(server.emulatorHost()) : std::nullopt);
  }

  template <class T>
  T run(qv::Task<T> task) {
    // The 120 s cap is far above the bridge's 10 s deadline, so a hung read shows up as the
    // bridge's failure, not as this timeout.
    EXPECT_TRUE(loop.runUntil([&] { return task.done(); }, 120'000)) << "the task did not complete";
    return task.result();
  }

  // Runs the task and returns the CloudError code it fails with ("" when it succeeds).
  template <class T>
  std::string failureOf(qv::Task<T> task, std::string* message = nullptr) {
    try {
      run(std::move(task));
    } catch (const CloudError& e) {
      if (message) *message = e.what();
      return e.code;
    }
    return "";
  }

  // Settings are taken when the instance is first used, so they must be set before the first read.
  qv::cloud::DocumentSnapshot readDesktop() {
    run(qv::cloud::initializeDefaultApp(optionsFor(project)));
    qv::cloud::setDocumentStoreSettings(false);
    return run(qv::cloud::getDocument("app_config", "desktop"));
  }

  qv::VirtualLoop loop;
  qv::test::TestPluginContext context{loop};
  qv::cloud::AppRegistry registry;
  qv::cloud::CloudCoreBridge core{registry};
  qv::cloud::DocumentStoreBridge store{context, registry};
  qv::test::StoreServer server = qv::test::StoreServer::fromFixture();
  std::string project;
  std::optional<qv::test::ScopedEnv> emulator;  // FIRESTORE_EMULATOR_HOST of the test
};

TEST_F(CloudTest, ReadsEveryFieldTypeAndSendsTheEmulatorToken) {
  server.putDocument(project, kDoc, {
      {"latest_version", {{"stringValue", "1.2.0"}}},
      {"empty", {{"stringValue", ""}}},
      {"korean", {{"stringValue", "누비온"}}},
      {"nothing", {{"nullValue", nullptr}}},
      {"count", {{"integerValue", "3"}}},
      {"ratio", {{"doubleValue", 1.5}}},
      {"flag", {{"booleanValue", true}}},
      {"when", {{"timestampValue", "2024-01-01T00:00:00Z"}}},
      {"blob", {{"bytesValue", "AAE="}}},
      {"ref", {{"referenceValue", "projects/p/databases/(default)/documents/a/b"}}},
      {"place", {{"geoPointValue", {{"latitude", 1.0}, {"longitude", 2.0}}}}},
      {"list", {{"arrayValue", {{"values", json::array({{{"stringValue", "x"}}})}}}}},
      {"map", {{"mapValue", {{"fields", {{"a", {{"stringValue", "b"}}}}}}}}},
  });
  auto snapshot = readDesktop();
  ASSERT_TRUE(snapshot.exists);
  // Thirteen fields put and thirteen read back, so none are dropped.
  EXPECT_EQ(snapshot.fields.size(), 13u);
  // Only strings and null carry text. Every other kind arrives as Other with its REST type key as
  // typeName.
  struct Row { const char* name; FieldValue::Kind kind; const char* text; const char* type; };
  const Row rows[] = {
      {"latest_version", FieldValue::Kind::String, "1.2.0", ""},
      {"empty", FieldValue::Kind::String, "", ""},
      {"korean", FieldValue::Kind::String, "누비온", ""},
      {"nothing", FieldValue::Kind::Null, "", ""},
      {"count", FieldValue::Kind::Other, "", "integerValue"},
      {"ratio", FieldValue::Kind::Other, "", "doubleValue"},
      {"flag", FieldValue::Kind::Other, "", "booleanValue"},
      {"when", FieldValue::Kind::Other, "", "timestampValue"},
      {"blob", FieldValue::Kind::Other, "", "bytesValue"},
      {"ref", FieldValue::Kind::Other, "", "referenceValue"},
      {"place", FieldValue::Kind::Other, "", "geoPointValue"},
      {"list", FieldValue::Kind::Other, "", "arrayValue"},
      {"map", FieldValue::Kind::Other, "", "mapValue"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(snapshot.fields.count(row.name));
    const FieldValue& f = snapshot.fields.at(row.name);
    EXPECT_EQ(f.kind, row.kind);
    EXPECT_EQ(f.text, row.text);
    EXPECT_EQ(f.typeName, row.type);
  }

  json requests = server.requests(project);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/v1/projects/" + project + "/databases/(default)/documents/app_config/desktop");
  EXPECT_EQ(requests[0]["headers"].value("Authorization", ""), "Bearer owner");
  // The emulator needs no key, so it never gets one.
  EXPECT_FALSE(requests[0]["headers"].contains("X-Goog-Api-Key"));
  // Checks the whole request, including path and every header, not only the key header.
  EXPECT_EQ(requests[0].dump().find(kApiKey), std::string::npos);
}

TEST_F(CloudTest, ADocumentWithoutFieldsAndAMissingDocument) {
  // A document that has no fields still exists.
  server.put(project, kDoc, json::object());
  auto empty = readDesktop();
  EXPECT_TRUE(empty.exists);
  EXPECT_TRUE(empty.fields.empty());

  server.remove(project, kDoc);
  // The app from readDesktop is still registered, so no new initialisation is needed.
  auto missing = run(qv::cloud::getDocument("app_config", "desktop"));  // 404: no failure
  EXPECT_FALSE(missing.exists);
  EXPECT_TRUE(missing.fields.empty());
}

TEST_F(CloudTest, RefusalsAndBrokenAnswersFailWithTheStoreCode) {
  struct Row { json scenario; const char* code; };
  // Each row sets the server's answer for the document and the code the client must fail with.
  const Row rows[] = {
      {{{"status", 403}}, "permission-denied"},
      // The service's own error text may quote the key; it must not reach the app.
      {{{"status", 400}, {"message", std::string("API key not valid: ") + kApiKey}}, "invalid-argument"},
      {{{"status", 503}}, "unavailable"},
      {{{"status", 500}, {"raw", "<html>oops</html>"}}, "internal"},
      {{{"status", 502}, {"raw", ""}}, "unknown"},
      {{{"status", 200}, {"raw", "not json"}}, "internal"},
      {{{"status", 200}, {"raw", R"({"fields": [1, 2]})"}}, "internal"},
      {{{"status", 302}, {"raw", ""}}, "unknown"},  // redirects are not followed
  };
  run(qv::cloud::initializeDefaultApp(optionsFor(project)));
  // The emulator variable overrides the test endpoint, so it must be cleared for the production
  // branch to be used.
  useEmulator(false);  // the production path, so the key travels and could leak
  // Plain http to the fixture, with emulator false, so the key header is sent as it would be in
  // production.
  store.setEndpointForTesting(qv::cloud::Endpoint{false, "127.0.0.1", server.port(), false});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scenario.dump());
    server.put(project, kDoc, row.scenario);
    std::string message;
    EXPECT_EQ(failureOf(qv::cloud::getDocument("app_config", "desktop"), &message), row.code);
    // Every case, including the one whose service text quotes the key, must keep it out of the
    // message.
    EXPECT_EQ(message.find(kApiKey), std::string::npos) << message;
  }
}

TEST_F(CloudTest, TheProductionPathSendsTheKeyInItsHeaderOnly) {
  useEmulator(false);
  // Same setup as above: the production header rules, carried over plain http to the fixture.
  store.setEndpointForTesting(qv::cloud::Endpoint{false, "127.0.0.1", server.port(), false});
  server.putDocument(project, kDoc, {{"latest_version", {{"stringValue", "2.0.0"}}}});
  auto snapshot = readDesktop();
  EXPECT_EQ(snapshot.fields.at("latest_version").text, "2.0.0");

  json requests = server.requests(project);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"].value("X-Goog-Api-Key", ""), kApiKey);
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
  std::string path = requests[0]["path"];
  EXPECT_EQ(path.find(kApiKey), std::string::npos);
  // Having no query string shows the key was not moved into the URL either.
  EXPECT_EQ(path.find('?'), std::string::npos);
}

TEST_F(CloudTest, AStalledServerFailsWithinTheLimitInsteadOfHanging) {
  // The server holds the answer for 60 s, well past the 10 s deadline.
  server.put(project, kDoc, {{"stall", 60}});
  run(qv::cloud::initializeDefaultApp(optionsFor(project)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf(qv::cloud::getDocument("app_config", "desktop")), "unavailable");
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // This is the deadline plus room for a slow machine.
  EXPECT_LT(seconds, 15.0);
  std::printf("stalled read gave up after %.1f s\n", seconds);
}

TEST_F(CloudTest, AnUnreachableOrMisnamedEmulatorFails) {
  run(qv::cloud::initializeDefaultApp(optionsFor(project)));
  struct Row { const char* host; const char* code; };
  // ":8080" has an empty host and "[::1" has no closing bracket; both are refused before any
  // request is sent.
  const Row rows[] = {
      {"127.0.0.1:1", "unavailable"},  // nothing listens there
      {"127.0.0.1:http", "invalid-argument"},
      {":8080", "invalid-argument"},
      {"[::1", "invalid-argument"},
  };
  for (const auto& row : rows) {
    // This scope's value replaces the fixture's emulator host only for this row.
    qv::test::ScopedEnv host("FIRESTORE_EMULATOR_HOST", row.host);
    EXPECT_EQ(failureOf(qv::cloud::getDocument("app_config", "desktop")), row.code);
  }
}

TEST_F(CloudTest, EmulatorHostForms) {
  auto v6 = qv::cloud::emulatorEndpoint("[::1]:9099");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 9099);
  // A bare host keeps the default port and is plain-http emulator traffic.
  auto bare = qv::cloud::emulatorEndpoint("localhost");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, 8080);
  EXPECT_FALSE(bare->secure);
  EXPECT_TRUE(bare->emulator);
  EXPECT_FALSE(qv::cloud::emulatorEndpoint(""));
}

TEST_F(CloudTest, DuplicateAppRule) {
  // The native side keeps its apps for the process; a client that starts again (a new
  // snapshot run) takes them over and compares only the API key and the storage bucket.
  struct Row { const char* what; void (*change)(qv::cloud::Options&); const char* code; };
  const Row rows[] = {
      {"same options", [](qv::cloud::Options&) {}, ""},
      {"other app id and sender", [](qv::cloud::Options& o) { o.appId = "other"; o.messagingSenderId = "9"; }, ""},
      {"other project and domain", [](qv::cloud::Options& o) { o.projectId = "x"; o.authDomain = "x"; }, ""},
      {"other API key", [](qv::cloud::Options& o) { o.apiKey[5] = 'Z'; }, "duplicate-app"},
      {"other storage bucket", [](qv::cloud::Options& o) { o.storageBucket = "other.appspot.com"; }, "duplicate-app"},
  };
  run(qv::cloud::initializeDefaultApp(optionsFor(project)));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto options = optionsFor(project);
    row.change(options);
    std::string message;
    // Within the same client ...
    EXPECT_EQ(failureOf(qv::cloud::initializeDefaultApp(options), &message), row.code);
    EXPECT_EQ(message.find(kApiKey), std::string::npos);
    // ... and in a client that starts afresh over the same native side.
    qv::cloud::testing::resetClientState();
    EXPECT_EQ(failureOf(qv::cloud::initializeDefaultApp(options)), row.code);
    EXPECT_TRUE(qv::cloud::hasDefaultApp());
  }
  // No row, accepted or refused, adds a second app.
  EXPECT_EQ(registry.apps().size(), 1u);
}

TEST_F(CloudTest, WithoutADefaultAppEveryStoreCallFailsWithNoApp) {
  EXPECT_FALSE(qv::cloud::hasDefaultApp());
  EXPECT_EQ(failureOf(qv::cloud::getDocument("app_config", "desktop")), "no-app");
  EXPECT_EQ(failureOf(qv::cloud::terminateDocumentStore()), "no-app");
  try {
    qv::cloud::setDocumentStoreSettings(false);
    ADD_FAILURE() << "settings without an app";
  } catch (const CloudError& e) {
    EXPECT_EQ(e.code, "no-app");
    // The text the launcher's debug line shows.
    EXPECT_STREQ(e.what(), "[no-app] No cloud app \"[DEFAULT]\" has been created");
  }
}

TEST_F(CloudTest, TerminateReleasesTheInstanceAndSettingsHoldUntilThen) {
  server.putDocument(project, kDoc, {{"latest_version", {{"stringValue", "1.0.0"}}}});
  readDesktop();  // persistence off, instance in use
  // Setting the same value again after the first use is allowed; only a change is refused.
  EXPECT_NO_THROW(qv::cloud::setDocumentStoreSettings(false));  // the same setting again is fine
  try {
    qv::cloud::setDocumentStoreSettings(true);
    ADD_FAILURE() << "settings changed after the first read";
  } catch (const CloudError& e) {
    EXPECT_EQ(e.code, "failed-precondition");
  }
  // Releasing the instance lets the next settings call be accepted and the next read create a new
  // instance.
  run(qv::cloud::terminateDocumentStore());
  EXPECT_NO_THROW(qv::cloud::setDocumentStoreSettings(true));  // a new instance takes new settings
  EXPECT_TRUE(run(qv::cloud::getDocument("app_config", "desktop")).exists);
  // Whatever the client builds from these two arguments is refused as "invalid-argument" before a
  // successful read.
  EXPECT_EQ(failureOf(qv::cloud::getDocument("app_config/desktop", "x")), "invalid-argument");
}

TEST(CloudRegistration, QuorviExportsBothBridgeEntries) {
  // The bridges are linked into the program, which must export their entries the way the
  // plugin DLLs export theirs. The host names the entries, which links them in.
  volatile auto named = {&QvDocumentStorePluginRegister, &QvCloudCorePluginRegister};
  (void)named;
  // A null name gives the running program's own module, so the lookups search its export table.
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_NE(GetProcAddress(self, "QvDocumentStorePluginRegister"), nullptr);
  EXPECT_NE(GetProcAddress(self, "QvCloudCorePluginRegister"), nullptr);
}

}  // namespace
