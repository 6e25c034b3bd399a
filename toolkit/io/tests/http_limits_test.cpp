// The client's time limits against WinHTTP's own timeouts, in real time: a pause that the
// caller's limit allows must not be cut short inside WinHTTP, and what a close leaves
// pending inside WinHTTP must end within WinHTTP's own timeout. Each test waits for tens
// of seconds; the limits on virtual time are in http_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "qv/http.h"
#include "qv/test_download.h"
#include "qv/test_loop.h"

using namespace qv;
using qv::test::httpsServer;

namespace {

constexpr int64_t kHeaderLimit = 20'000;
constexpr int64_t kChunkLimit = 30'000;

struct Body {
  int status = 0;
  size_t size = 0;
};

Task<Body> download(http::Client& client, std::string url) {
  Body b;
  http::Response r = co_await client.get(std::move(url), kHeaderLimit);
  b.status = r.status;
  while (auto piece = co_await client.read(kChunkLimit)) b.size += piece->size();
  co_return b;
}

class HttpLimits : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int i = 0; i < 400 && http::openConnections() > 0; ++i) Sleep(100);
    EXPECT_EQ(http::openConnections(), 0);
  }
  VirtualLoop vl;
};

// The headers come at once, then the body pauses for 25 s: longer than the header limit,
// shorter than the chunk limit. The loop runs in real time here (virtual time never moves
// while WinHTTP works), so only WinHTTP's own timeouts could end it early.
TEST_F(HttpLimits, BodyPausedLongerThanTheHeaderLimitStillArrives) {
  http::Client client;
  const DWORD started = GetTickCount();
  auto t = download(client, httpsServer() + "/bytes/1000?delay=25000");
  vl.runUntil([&] { return t.done(); });
  Body b = t.result();
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.size, 1000u);
  EXPECT_GE(GetTickCount() - started, 24'000u) << "the server did not pause";
}

// A request given up at its header limit is cancelled for real. WinHTTP lets go of it
// within a bounded time after the close: on Windows at once, on Wine when the request's
// own timeout (never shorter than the chunk limit) expires; the server here would hold it
// for a minute. A request made meanwhile, whose handles may take over the abandoned one's
// values, is not disturbed by anything that the abandoned one still does.
TEST_F(HttpLimits, AbandonedRequestLetsGoWithinWinHttpsTimeoutAndDisturbsNoLaterOne) {
  constexpr int64_t kShortLimit = 3000;
  constexpr DWORD kBound = static_cast<DWORD>(http::kLongestChunkLimitMs + 10'000);
  vl.realIdleMs = 300;
  http::Client stalled;
  auto headers = [&]() -> Task<int> {
    http::Response r = co_await stalled.get(httpsServer() + "/stall-headers?hold=60000", kShortLimit);
    co_return r.status;
  };
  auto t = headers();
  vl.runUntil([&] { return t.done(); });
  EXPECT_THROW(t.result(), http::TimeoutError);
  const DWORD closedAt = GetTickCount();
  auto again = [&]() -> Task<int> { co_await stalled.read(kChunkLimit); co_return 0; };
  auto late = again();
  vl.runUntil([&] { return late.done(); });
  EXPECT_THROW(late.result(), http::HttpError) << "a closed client read on";

  vl.realIdleMs = 10000;
  {
    http::Client later;
    auto fresh = download(later, httpsServer() + "/bytes/1000?chunks=4&pause=100");
    vl.runUntil([&] { return fresh.done(); });
    Body b = fresh.result();
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.size, 1000u);
  }

  while (http::openConnections() > 0 && GetTickCount() - closedAt < kBound) Sleep(50);
  EXPECT_EQ(http::openConnections(), 0) << "the abandoned request is still inside WinHTTP";
  EXPECT_LT(GetTickCount() - closedAt, kBound);
}

}  // namespace
