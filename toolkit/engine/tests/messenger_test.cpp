// Channels between the snapshot and a plugin: requests, replies (now and later), a
// channel without handler, an unknown method, registrar lookup, and the release of what
// a plugin handed the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "qv/channel.h"

namespace qv::test {
namespace {

constexpr char kChannel[] = "test/plugin";

// The test plugin: "echo" answers with its arguments at once, "later" answers from a
// worker thread through the registrar's task posting, "hold" keeps the reply pending for
// the test to send, anything else is "not-implemented".
struct TestPlugin {
  QvRegistrar* registrar = nullptr;
  int calls = 0;
  QvReply* held = nullptr;

  static void Handle(void* user, const uint8_t* data, size_t len, QvReply* reply) {
    auto* self = static_cast<TestPlugin*>(user);
    ++self->calls;
    std::string method;
    nlohmann::json args;
    if (!decodeRequest(std::string(reinterpret_cast<const char*>(data), len), method, args)) {
      Send(reply, encodeError("bad-request", "not a request"));
    } else if (method == "echo") {
      Send(reply, encodeSuccess(args));
    } else if (method == "later") {
      std::thread([self, reply, args] {
        Sleep(30);
        struct Later {
          QvReply* reply;
          nlohmann::json args;
          DWORD postedFrom;
        };
        QvRegistrarPostTask(
            self->registrar,
            [](void* user) {
              std::unique_ptr<Later> later(static_cast<Later*>(user));
              // The task runs on the UI thread, not on the worker that posted it.
              nlohmann::json result = {{"args", later->args},
                                       {"same_thread", GetCurrentThreadId() == later->postedFrom}};
              Send(later->reply, encodeSuccess(result));
            },
            new Later{reply, args, GetCurrentThreadId()});
      }).detach();
    } else if (method == "hold") {
      self->held = reply;
    } else {
      Send(reply, encodeError("not-implemented", method));
    }
  }
  static void Send(QvReply* reply, const std::string& bytes) {
    QvReplySend(reply, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
};

class Messenger : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    plugin.registrar = QvEngineGetRegistrarForPlugin(engine(), "TestPlugin");
    ASSERT_NE(plugin.registrar, nullptr);
    QvRegistrarSetHandler(plugin.registrar, kChannel, &TestPlugin::Handle, &plugin, nullptr);
  }
  // Sends through the snapshot (its channel client) and waits for the outcome.
  std::string Invoke(const char* channel, const char* method, const char* args = "null") {
    int before = probe().replies;
    snapshot.invoke(channel, method, args);
    EXPECT_EQ(probe().replies, before) << "the reply arrived inside send_message";
    if (!PumpUntil([&] { return probe().replies > before; })) return "<no reply>";
    return probe().reply;
  }
  TestPlugin plugin;
};

TEST_F(Messenger, RequestAndReply) {
  EXPECT_EQ(Invoke(kChannel, "echo", R"({"n":1,"s":"한글"})"), R"(ok:{"n":1,"s":"한글"})");
  EXPECT_EQ(plugin.calls, 1);
}

TEST_F(Messenger, ReplyFromAnotherThreadArrivesOnTheUiThread) {
  EXPECT_EQ(Invoke(kChannel, "later", "[1,2]"), R"(ok:{"args":[1,2],"same_thread":false})");
}

TEST_F(Messenger, ChannelWithoutHandlerIsAnsweredUnhandled) {
  EXPECT_EQ(Invoke("test/nobody", "echo"), "missing");
  // Removing the handler makes the channel unhandled again.
  QvRegistrarSetHandler(plugin.registrar, kChannel, nullptr, nullptr, nullptr);
  EXPECT_EQ(Invoke(kChannel, "echo"), "missing");
  EXPECT_EQ(plugin.calls, 0);
}

TEST_F(Messenger, UnknownMethod) {
  EXPECT_EQ(Invoke(kChannel, "noSuchMethod"), "error:not-implemented");
}

TEST_F(Messenger, HandlerDoesNotRunInsideSendMessage) {
  snapshot.invoke(kChannel, "echo");
  EXPECT_EQ(plugin.calls, 0);
  EXPECT_TRUE(PumpUntil([&] { return probe().replies == 1; }));
  EXPECT_EQ(plugin.calls, 1);
}

TEST_F(Messenger, ReplySentAfterTheEngineEndedIsDropped) {
  snapshot.invoke(kChannel, "hold");
  ASSERT_TRUE(PumpUntil([&] { return plugin.held != nullptr; }));
  Release();
  TestPlugin::Send(plugin.held, encodeSuccess(1));
  PumpFor(50);
  EXPECT_EQ(probe().replies, 0);
}

// A plugin's state that counts its releases; "replace" sets another handler on the
// channel from inside the call and checks that its own state is still there.
struct Counted {
  const char* name;
  std::vector<std::string>* released;
  QvRegistrar* registrar = nullptr;
  Counted* successor = nullptr;
  bool releasedDuringCall = false;

  static void Release(void* user) {
    auto* self = static_cast<Counted*>(user);
    self->released->push_back(self->name);
  }
  static void Handle(void* user, const uint8_t*, size_t, QvReply* reply) {
    auto* self = static_cast<Counted*>(user);
    size_t before = self->released->size();
    if (self->successor) QvRegistrarSetHandler(self->registrar, kChannel, &Handle, self->successor, &Release);
    self->releasedDuringCall = self->released->size() != before;
    TestPlugin::Send(reply, encodeSuccess(self->name));
  }
};

TEST_F(Messenger, WhatAPluginHandedTheEngineIsReleasedOnceWhenNoLongerUsed) {
  std::vector<std::string> released;
  Counted a{"a", &released}, b{"b", &released}, c{"c", &released}, d{"d", &released};
  Counted hookOne{"hook 1", &released}, hookTwo{"hook 2", &released}, other{"other", &released};
  QvRegistrar* r = plugin.registrar;
  a.registrar = b.registrar = r;

  QvRegistrarSetHandler(r, kChannel, &Counted::Handle, &a, &Counted::Release);
  QvRegistrarSetHandler(r, kChannel, &Counted::Handle, &a, &Counted::Release);  // the same again: kept
  EXPECT_TRUE(released.empty());
  a.successor = &b;  // a replaces itself with b while it runs
  EXPECT_EQ(Invoke(kChannel, "x"), R"(ok:"a")");
  EXPECT_FALSE(a.releasedDuringCall);
  EXPECT_EQ(released, std::vector<std::string>{"a"});
  EXPECT_EQ(Invoke(kChannel, "x"), R"(ok:"b")");

  QvRegistrarSetHandler(r, kChannel, nullptr, nullptr, nullptr);  // removed
  EXPECT_EQ(released, (std::vector<std::string>{"a", "b"}));
  QvRegistrarSetHandler(r, kChannel, &Counted::Handle, &c, &Counted::Release);
  QvRegistrarSetHandler(QvEngineGetRegistrarForPlugin(engine(), "OtherPlugin"), "test/other", &Counted::Handle,
                        &other, &Counted::Release);
  QvRegistrarAddReleaseCallback(r, &Counted::Release, &hookOne);
  QvRegistrarAddReleaseCallback(r, &Counted::Release, &hookTwo);
  EXPECT_EQ(released.size(), 2u);

  // The engine ends: the handlers still set, then the callbacks, last added first.
  Release();
  ASSERT_EQ(released.size(), 6u);
  std::vector<std::string> handlers(released.begin() + 2, released.begin() + 4);
  std::sort(handlers.begin(), handlers.end());
  EXPECT_EQ(handlers, (std::vector<std::string>{"c", "other"}));
  EXPECT_EQ(released[4], "hook 2");
  EXPECT_EQ(released[5], "hook 1");

  // An ended engine keeps nothing.
  QvRegistrarSetHandler(r, kChannel, &Counted::Handle, &d, &Counted::Release);
  QvRegistrarAddReleaseCallback(r, &Counted::Release, &d);
  EXPECT_EQ(released.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(released.begin() + 6, released.end()), (std::vector<std::string>{"d", "d"}));
}

TEST_F(Messenger, RegistrarLookup) {
  EXPECT_EQ(QvEngineGetRegistrarForPlugin(engine(), "TestPlugin"), plugin.registrar);
  EXPECT_NE(QvEngineGetRegistrarForPlugin(engine(), "OtherPlugin"), plugin.registrar);
  EXPECT_EQ(QvRegistrarGetView(plugin.registrar), viewHwnd());

  const std::string message = "Cannot get plugin registrar on an engine that isn't running; call Run first.\n";
  {
    StreamCapture err(stderr);
    EXPECT_EQ(QvEngineGetRegistrarForPlugin(nullptr, "TestPlugin"), nullptr);
    EXPECT_EQ(err.Text(), message);
  }
  QvEngine* ended = engine();
  Release();
  StreamCapture err(stderr);
  EXPECT_EQ(QvEngineGetRegistrarForPlugin(ended, "TestPlugin"), nullptr);
  EXPECT_EQ(err.Text(), message);
}

}  // namespace
}  // namespace qv::test
