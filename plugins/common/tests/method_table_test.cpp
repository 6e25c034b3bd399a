// The method table's decoding and error replies, byte for byte as the plugins have
// always sent them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "qv/channel_codec.h"
#include "qv/method_table.h"

namespace {

using nlohmann::json;
using qv::plugin::MethodError;
using qv::plugin::MethodTable;
using qv::plugin::Reply;

// Tests MethodTable against exact encoded reply bytes. request builds a {"method","args"} message.
// answer collects every reply sent for one message, so a test can check that there was exactly
// one. withMethods builds a table holding echo, refuse and typed. The first test runs a list of
// cases for each Args mode. The others cover a reply given after handle returns, an exception that
// escapes to the caller, and the onUnknown hook.
std::string request(const std::string& method, const json& args) {
  return json{{"method", method}, {"args", args}}.dump();
}

// Every reply the table sends for one message.
std::vector<std::string> answer(const MethodTable& table, const std::string& message) {
  std::vector<std::string> replies;
  // Every send is appended, so a second reply would show as a second element.
  table.handle(message, [&](std::string bytes) { replies.push_back(std::move(bytes)); });
  return replies;
}

MethodTable withMethods(MethodTable::Args args) {
  MethodTable table(args);
  // typed shows JSON failures: at("n").get<int>() gives 2 for {"n":1}, and for {"n":"x"} it throws
  // json::exception, which the table answers as bad-request.
  table.addValue("echo", [](const json& a) { return a; })
      .addValue("refuse", [](const json&) -> json { throw MethodError("no-window", "not yet"); })
      .addValue("typed", [](const json& a) -> json { return a.at("n").get<int>() + 1; });
  return table;
}

TEST(MethodTable, AnswersEachRequestOnceWithTheReplyThePluginsSend) {
  struct Case {
    MethodTable::Args args;
    std::string message;
    std::string reply;
  };
  // The expected text comes from the same failing conversion that typed performs, so the case does
  // not depend on the json library's wording.
  const std::string typeError = [] {
    try {
      json{{"n", "x"}}.at("n").get<int>();
    } catch (const json::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  using A = MethodTable::Args;
  // A missing method or a non-string method counts as malformed. Args::Any passes args through
  // untouched, with absent args arriving as null.
  const Case cases[] = {
      {A::Any, "not json", qv::encodeError("bad-request", "malformed request")},
      {A::Object, R"({"args": {}})", qv::encodeError("bad-request", "malformed request")},
      {A::Object, R"({"method": 7})", qv::encodeError("bad-request", "malformed request")},
      {A::Any, request("echo", {{"a", 1}}), qv::encodeSuccess({{"a", 1}})},
      {A::Any, request("echo", 5), qv::encodeSuccess(5)},
      {A::Any, R"({"method": "echo"})", qv::encodeSuccess(nullptr)},
      // Args::Object: null becomes {}, anything else not an object is refused before the
      // method is looked up; Args::StrictObject refuses null too.
      {A::Object, R"({"method": "echo"})", qv::encodeSuccess(json::object())},
      {A::Object, request("echo", json::array()),
       qv::encodeError("bad-request", "the arguments of echo are not an object")},
      {A::Object, request("spin", "x"), qv::encodeError("bad-request", "the arguments of spin are not an object")},
      {A::StrictObject, request("echo", {{"a", 1}}), qv::encodeSuccess({{"a", 1}})},
      {A::StrictObject, R"({"method": "echo"})", qv::encodeError("bad-request", "the arguments are not an object")},
      {A::StrictObject, request("spin", 1), qv::encodeError("bad-request", "the arguments are not an object")},
      {A::Any, request("spin", nullptr), qv::encodeError("not-implemented", "unknown method spin")},
      {A::Object, request("spin", json::object()), qv::encodeError("not-implemented", "unknown method spin")},
      {A::Any, request("refuse", nullptr), qv::encodeError("no-window", "not yet")},
      {A::Object, request("typed", {{"n", 1}}), qv::encodeSuccess(2)},
      {A::Object, request("typed", {{"n", "x"}}), qv::encodeError("bad-request", typeError)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case gets a fresh table because the Args mode is fixed when the table is constructed.
    auto table = withMethods(c.args);
    // Comparing with a one-element vector checks both the bytes and that exactly one reply was
    // sent.
    EXPECT_EQ(answer(table, c.message), std::vector<std::string>{c.reply});
  }
}

TEST(MethodTable, AHandlerMayAnswerLaterAndOtherFailuresGoToTheCaller) {
  MethodTable table;
  Reply kept;
  // The handler keeps a copy of the reply and sends nothing, so handle returns with replies still
  // empty.
  table.add("later", [&](const json&, const Reply& reply) { kept = reply; });
  table.add("broken", [](const json&, const Reply&) { throw std::logic_error("bug"); });

  std::vector<std::string> replies;
  table.handle(request("later", nullptr), [&](std::string bytes) { replies.push_back(std::move(bytes)); });
  EXPECT_TRUE(replies.empty());
  // The kept copy still reaches the caller's callback after handle has returned, because that
  // lambda captures replies by reference and replies is still alive.
  kept(qv::encodeSuccess(true));
  EXPECT_EQ(replies, std::vector<std::string>{qv::encodeSuccess(true)});

  // setChannelHandler turns these into "internal"; the table does not answer them itself.
  EXPECT_THROW(answer(table, request("broken", nullptr)), std::logic_error);
}

TEST(MethodTable, AnUnknownMethodCanBeRefusedForAnotherReasonFirst) {
  bool ready = false;
  MethodTable table(MethodTable::Args::Object);
  // The hook receives the method name before the not-implemented error is raised. Throwing from it
  // replaces that error.
  table.onUnknown([&](const std::string& method) {
    EXPECT_EQ(method, "spin");
    if (!ready) throw MethodError("no-window", "the view has no top-level window yet");
  });
  EXPECT_EQ(answer(table, request("spin", nullptr)),
            std::vector<std::string>{qv::encodeError("no-window", "the view has no top-level window yet")});
  // Once ready is set, the hook returns normally and the usual not-implemented reply follows.
  ready = true;
  EXPECT_EQ(answer(table, request("spin", nullptr)),
            std::vector<std::string>{qv::encodeError("not-implemented", "unknown method spin")});
}

}  // namespace
