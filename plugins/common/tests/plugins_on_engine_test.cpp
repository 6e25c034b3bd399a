// The four plugins registered through their entries with the real engine, as the host
// registers them, and called from the engine's test snapshot over the engine's channels:
// the registrar glue (replies, posted tasks from worker threads, thread timers, the
// top-level window hook) on a real window under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "qv/engine_api.h"
#include "qv/engine_test_support.h"
#include "qv/plugin_registration.h"
#include "qv/registrar_context.h"
#include "qv/store_server.h"
#include "qv/test/scoped_env.h"

namespace {

using qv::test::PumpFor;
using qv::test::PumpUntil;

class PluginsOnEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    snapshot.reset();
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PluginsOnEngine::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvPluginsOnEngineHost";
    RegisterClassW(&wc);
    top = CreateWindowExW(0, wc.lpszClassName, L"quorvi", WS_OVERLAPPEDWINDOW, 10, 10, 1280, 720, nullptr, nullptr,
                          wc.hInstance, nullptr);
    ASSERT_NE(top, nullptr);
    static QvProjectDesc desc{L"data\\assets", L"data\\icudtl.dat", qv::test::kTestSnapshotName, nullptr, 0, nullptr, {}, 0};
    controller = QvViewControllerCreate(640, 400, &desc);
    s_controller = controller;
    QvEngine* engine = QvViewControllerGetEngine(controller);
    ASSERT_NE(engine, nullptr);
    view = QvViewGetHwnd(QvViewControllerGetView(controller));
    ASSERT_NE(view, nullptr);
    contextsBefore = qv::plugin::RegistrarContext::instances();
    // The host's order; each lookup right before its entry.
    QvDocumentStorePluginRegister(QvEngineGetRegistrarForPlugin(engine, QV_DOCUMENT_STORE_PLUGIN_NAME));
    QvCloudCorePluginRegister(QvEngineGetRegistrarForPlugin(engine, QV_CLOUD_CORE_PLUGIN_NAME));
    QvScreenInfoPluginRegister(QvEngineGetRegistrarForPlugin(engine, QV_SCREEN_INFO_PLUGIN_NAME));
    QvWindowManagerPluginRegister(QvEngineGetRegistrarForPlugin(engine, QV_WINDOW_MANAGER_PLUGIN_NAME));
  }

  void TearDown() override {
    s_controller = nullptr;
    if (controller) QvViewControllerDestroy(controller);
    if (top) DestroyWindow(top);
  }

  void adoptView() {
    SetWindowLongPtrW(view, GWL_STYLE, (GetWindowLongPtrW(view, GWL_STYLE) & ~WS_POPUP) | WS_CHILD | WS_VISIBLE);
    SetParent(view, top);
  }

  // Sends through the snapshot's channel client; the outcome ("ok:<json>",
  // "error:<code>", "missing"), or "<no reply>" after timeoutMs.
  std::string invoke(const char* channel, const char* method, const std::string& args = "null", int timeoutMs = 5000) {
    int before = snapshot.probe()->replies;
    snapshot.invoke(channel, method, args.c_str());
    if (!PumpUntil([&] { return snapshot.probe()->replies > before; }, timeoutMs)) return "<no reply>";
    return snapshot.probe()->reply;
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (s_controller && QvViewControllerHandleTopLevelWindowProc(s_controller, hwnd, message, wparam, lparam, &result))
      return result;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  static inline QvViewController* s_controller = nullptr;
  qv::test::Snapshot snapshot;
  QvViewController* controller = nullptr;
  HWND top = nullptr;
  HWND view = nullptr;
  int contextsBefore = 0;
};

TEST_F(PluginsOnEngine, WindowManagerWaitsForTheViewAndWorksThroughTheEnginesHook) {
  EXPECT_EQ(invoke("qv/window_manager", "setTitle", R"({"title": "x"})"), "error:no-window");
  int before = snapshot.probe()->replies;
  snapshot.invoke("qv/window_manager", "waitUntilReadyToShow", "null");
  PumpFor(200);
  EXPECT_EQ(snapshot.probe()->replies, before) << "answered before the view had a top-level window";
  adoptView();
  ASSERT_TRUE(PumpUntil([&] { return snapshot.probe()->replies > before; }));
  EXPECT_STREQ(snapshot.probe()->reply, "ok:true");

  EXPECT_EQ(invoke("qv/window_manager", "setTitle", R"({"title": "누비온 런처"})"), "ok:null");
  wchar_t title[32] = {};
  GetWindowTextW(top, title, 32);
  EXPECT_STREQ(title, L"누비온 런처");

  // Frameless: the engine offers WM_NCCALCSIZE to the plugin's hook.
  EXPECT_EQ(invoke("qv/window_manager", "setAsFrameless"), "ok:null");
  RECT window{}, client{};
  GetWindowRect(top, &window);
  GetClientRect(top, &client);
  EXPECT_EQ(client.right, window.right - window.left);
  EXPECT_EQ(client.bottom, window.bottom - window.top);

  int frames = snapshot.probe()->frames;
  EXPECT_EQ(invoke("qv/window_manager", "setBackgroundColor", R"({"argb": 0})"), "ok:null");
  EXPECT_TRUE(GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(PumpUntil([&] { return snapshot.probe()->frames > frames; })) << "no frame after the style change";

  EXPECT_EQ(invoke("qv/window_manager", "spin"), "error:not-implemented");
}

TEST_F(PluginsOnEngine, ScreenInformationAnswers) {
  SetCursorPos(321, 234);
  EXPECT_EQ(invoke("qv/screen_info", "getCursorScreenPoint"), R"(ok:{"x":321,"y":234})");
}

TEST_F(PluginsOnEngine, CloudBridgesAnswerFromTheirWorkerThroughTheEngine) {
  auto server = qv::test::StoreServer::fromFixture();
  const std::string project = "engine-cloud";
  server.putDocument(project, "app_config/desktop", {{"latest_version", {{"stringValue", "3.1.0"}}}});
  qv::test::ScopedEnv emulator("FIRESTORE_EMULATOR_HOST", server.emulatorHost());

  std::string app = R"({"appName": "[DEFAULT]", "options": {"apiKey": "k", "projectId": ")" + project + R"("}})";
  std::string created = invoke("qv/cloud_core", "initializeApp", app);
  EXPECT_NE(created.find(R"("name":"[DEFAULT]")"), std::string::npos) << created;
  EXPECT_NE(invoke("qv/cloud_core", "initializeCore").find(project), std::string::npos);

  std::string read = invoke("qv/document_store", "getDocument",
                            R"j({"appName": "[DEFAULT]", "databaseId": "(default)", "path": "app_config/desktop",
                                 "settings": {"persistenceEnabled": false}})j");
  EXPECT_EQ(read, R"(ok:{"exists":true,"fields":{"latest_version":{"stringValue":"3.1.0"}}})");
  EXPECT_EQ(invoke("qv/document_store", "terminate", R"({"appName": "[DEFAULT]"})"), "ok:null");
  EXPECT_EQ(invoke("qv/document_store", "terminate", R"({"appName": "other"})"), "error:no-app");
}

// The engine ends while a document read is under way: the plugins' objects go with it,
// and the read, which ends later, finds its way back cut and drops its reply instead of
// posting through the freed context.
TEST_F(PluginsOnEngine, ACloudReadThatEndsAfterTheEngineIsDroppedWithItsPlugin) {
  auto server = qv::test::StoreServer::fromFixture();
  const std::string project = "engine-late-read";
  server.forgetRequests(project);
  server.put(project, "app_config/desktop", {{"stall", 1.0}});  // answers nothing for a second
  qv::test::ScopedEnv emulator("FIRESTORE_EMULATOR_HOST", server.emulatorHost());
  std::string app = R"({"appName": "late", "options": {"apiKey": "k", "projectId": ")" + project + R"("}})";
  ASSERT_NE(invoke("qv/cloud_core", "initializeApp", app).find("ok:"), std::string::npos);

  const int replies = snapshot.probe()->replies;
  snapshot.invoke("qv/document_store", "getDocument", R"({"appName": "late", "path": "app_config/desktop"})");
  ASSERT_TRUE(PumpUntil([&] { return !server.requests(project).empty(); })) << "the read never reached the server";
  const int contextsWhileRunning = qv::plugin::RegistrarContext::instances();
  QvViewControllerDestroy(controller);
  controller = nullptr;
  s_controller = nullptr;
  // The document store's context went with the engine (the window manager's may stay,
  // if its registration keeps it).
  EXPECT_LT(qv::plugin::RegistrarContext::instances(), contextsWhileRunning) << contextsBefore;
  EXPECT_GE(qv::plugin::RegistrarContext::instances(), contextsBefore);

  PumpFor(2500);  // the server gives up, the read ends and its reply has nowhere to go
  EXPECT_EQ(snapshot.probe()->replies, replies);
}

}  // namespace
