// The channel codec's bytes, which both sides of every channel depend on, and the coded
// error an error reply turns into.
#include "qv/channel_codec.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Object keys come out in alphabetical order (code, message, ok; args, method), as
// nlohmann::json's default object sorts them, so these exact strings also pin that order.
TEST(ChannelCodec, RepliesAreTheseBytes) {
  EXPECT_EQ(qv::encodeSuccess({{"x", 1}}), R"({"ok":true,"result":{"x":1}})");
  EXPECT_EQ(qv::encodeSuccess(nullptr), R"({"ok":true,"result":null})");
  EXPECT_EQ(qv::encodeError("no-window", "not yet"), R"({"code":"no-window","message":"not yet","ok":false})");
  EXPECT_EQ(qv::encodeRequest("setTitle", {{"title", "t"}}), R"({"args":{"title":"t"},"method":"setTitle"})");
}

TEST(ChannelCodec, RequestsDecodeOnlyWithAMethodName) {
  std::string method;
  json args;
  ASSERT_TRUE(qv::decodeRequest(qv::encodeRequest("show", {1, 2}), method, args));
  EXPECT_EQ(method, "show");
  EXPECT_EQ(args, json({1, 2}));
  // A request without "args" still decodes, with args set to null.
  ASSERT_TRUE(qv::decodeRequest(R"({"method":"hide"})", method, args));
  EXPECT_EQ(method, "hide");
  EXPECT_TRUE(args.is_null());
  // Rejected in turn: empty bytes, text that is not JSON, JSON that is not an object, an object
  // without "method", and a method that is not a string.
  for (const char* bytes : {"", "not json", "[]", R"({"args":{}})", R"({"method":7})"})
    EXPECT_FALSE(qv::decodeRequest(bytes, method, args)) << bytes;
}

TEST(ChannelCodec, ARepliesResultOrItsFailureAsACodedError) {
  EXPECT_EQ(qv::decodeReply(qv::encodeSuccess({{"x", 1}}), "ch"), json({{"x", 1}}));
  EXPECT_TRUE(qv::decodeReply(R"({"ok":true})", "ch").is_null());

  struct Case {
    std::string bytes, code, message;
  };
  // Malformed bytes take the same path as an error reply: a CodedError whose what() joins code and
  // message, here "bad-reply: malformed reply on qv/ch".
  const Case failures[] = {
      {qv::encodeError("no-window", "not yet"), "no-window", "not yet"},
      {R"({"ok":false})", "error", ""},
      {"not json", "bad-reply", "malformed reply on qv/ch"},
      {"[true]", "bad-reply", "malformed reply on qv/ch"},
  };
  for (const auto& c : failures) {
    try {
      qv::decodeReply(c.bytes, "qv/ch");
      // Reached only when decodeReply returned instead of throwing.
      ADD_FAILURE() << "no error from " << c.bytes;
    } catch (const qv::CodedError& e) {
      EXPECT_EQ(e.code, c.code) << c.bytes;
      EXPECT_EQ(e.message, c.message) << c.bytes;
      EXPECT_EQ(std::string(e.what()), c.code + ": " + c.message) << c.bytes;
    }
  }
}

}  // namespace
