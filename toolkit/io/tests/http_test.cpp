// The HTTPS client against the local test server: bodies and their pieces, statuses,
// redirects, refused addresses and certificates, and the two time limits on virtual time.
// The limits in real time, against WinHTTP's own timeouts, are in http_limits_test.cpp.
#include "qv/http.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/test_download.h"
#include "qv/test_loop.h"

using namespace qv;
using qv::test::ConnectionProbe;
using qv::test::httpsServer;

namespace {

constexpr int64_t kHeaderLimit = 20'000;
constexpr int64_t kChunkLimit = 30'000;

struct Download {
  int status = 0;
  std::optional<uint64_t> length;
  std::vector<size_t> chunks;
  std::string body;
};

Task<Download> download(http::Client& client, std::string url, bool readBody = true) {
  Download d;
  http::Response r = co_await client.get(std::move(url), kHeaderLimit);
  d.status = r.status;
  d.length = r.contentLength;
  while (readBody) {
    auto chunk = co_await client.read(kChunkLimit);
    if (!chunk) break;
    d.chunks.push_back(chunk->size());
    d.body.append(chunk->begin(), chunk->end());
  }
  co_return d;
}

Download run(VirtualLoop& vl, const std::string& url, bool readBody = true) {
  http::Client client;
  auto t = download(client, url, readBody);
  vl.runUntil([&] { return t.done(); });
  return t.result();
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

class Http : public ::testing::Test {
 protected:
  // A call abandoned at a time limit may still be blocked in WinHTTP; none may outlive
  // the test (and its loop).
  void TearDown() override {
    for (int i = 0; i < 400 && http::openConnections() > 0; ++i) Sleep(100);
    EXPECT_EQ(http::openConnections(), 0);
  }
  VirtualLoop vl;
};

// Each piece is a buffer of its own that WinHTTP wrote into: a buffer handed on while
// still in use, or handed twice, shows as a body out of order. Sizes that are not a
// multiple of any buffer size leave a short last piece.
TEST_F(Http, BodyArrivesWholeAndInOrder) {
  struct Case {
    std::string path;
    std::optional<uint64_t> length;
    size_t size;
  };
  for (const Case& c : std::vector<Case>{{"/bytes/1000?chunks=4&pause=100", 1000, 1000},
                                         {"/bytes/3000001?chunks=7", 3000001, 3000001},
                                         {"/bytes/1300000?len=none&chunks=3", std::nullopt, 1300000}}) {
    SCOPED_TRACE(c.path);
    Download d = run(vl, httpsServer() + c.path);
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.body.size(), c.size);
    EXPECT_TRUE(d.body == pattern(c.size)) << "the body differs from what was sent";
    EXPECT_EQ(std::count(d.chunks.begin(), d.chunks.end(), size_t{0}), 0) << "an empty piece before the end";
  }
}

TEST_F(Http, StatusIsReportedAsTheServerSentIt) {
  for (int status : {206, 304, 404, 500}) {
    Download d = run(vl, httpsServer() + "/status/" + std::to_string(status), /*readBody=*/false);
    EXPECT_EQ(d.status, status);
  }
}

TEST_F(Http, FollowsAtMostFiveRedirects) {
  Download five = run(vl, httpsServer() + "/redirect/5/bytes/10");
  EXPECT_EQ(five.status, 200);
  EXPECT_EQ(five.body, pattern(10));
  try {
    run(vl, httpsServer() + "/redirect/6/bytes/10");
    ADD_FAILURE() << "a sixth redirect was followed";
  } catch (const http::TimeoutError& e) {
    ADD_FAILURE() << "timeout instead of a refused redirect: " << e.what();
  } catch (const http::HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("redirect"), std::string::npos) << e.what();
  }
}

TEST_F(Http, RedirectToHttpIsRefusedBeforeConnecting) {
  ConnectionProbe probe;
  EXPECT_THROW(run(vl, httpsServer() + "/redirect-http/" + std::to_string(probe.port()) + "/bytes/10"),
               http::HttpError);
  EXPECT_FALSE(probe.connected());
}

TEST_F(Http, AddressOtherThanAbsoluteHttpsFailsBeforeAnyConnection) {
  ConnectionProbe probe;
  const std::string hostPort = "127.0.0.1:" + std::to_string(probe.port());
  const std::vector<std::string> refused = {"http://" + hostPort + "/x", "", "ftp://" + hostPort + "/x",
                                            "https://", "https:///x", "//" + hostPort + "/x", hostPort + "/x",
                                            "https:" + hostPort + "/x", "plimsy.zip"};
  for (const std::string& url : refused) {
    http::Client client;
    auto t = download(client, url);
    ASSERT_TRUE(t.done()) << url << ": work was started";  // refused synchronously
    EXPECT_THROW(t.result(), http::HttpError) << url;
  }
  EXPECT_FALSE(probe.connected());
  // The scheme is compared without regard to case.
  EXPECT_EQ(run(vl, "HTTPS" + httpsServer().substr(5) + "/bytes/3").body, pattern(3));
}

TEST_F(Http, CertificateMustChainToTrustedRootAndNameTheHost) {
  const std::string untrusted = "https://localhost:" + std::to_string(test::untrustedServerPort()) + "/bytes/3";
  const std::string wrongName = "https://127.0.0.1:" + std::to_string(test::httpsServerPort()) + "/bytes/3";
  for (const std::string& url : std::vector<std::string>{untrusted, wrongName}) EXPECT_THROW(run(vl, url), http::HttpError) << url;
}

// Both limits run on the loop's clock: on virtual time they expire after a short real
// wait (realIdleMs), and the stalled server is left behind.
TEST_F(Http, NoHeadersWithinTwentySecondsTimesOut) {
  vl.realIdleMs = 1000;
  http::Client client;
  int64_t start = vl.nowMs();
  auto t = download(client, httpsServer() + "/stall-headers?hold=4000");
  vl.runUntil([&] { return t.done(); });
  EXPECT_THROW(t.result(), http::TimeoutError);
  EXPECT_EQ(vl.nowMs() - start, kHeaderLimit);
}

TEST_F(Http, NoBodyWithinThirtySecondsTimesOut) {
  vl.realIdleMs = 1000;
  http::Client client;
  auto body = [&]() -> Task<int64_t> {
    co_await client.get(httpsServer() + "/bytes/1000?stall_after=0&hold=4000", kHeaderLimit);
    int64_t waitStart = vl.nowMs();
    try {
      co_await client.read(kChunkLimit);
    } catch (const http::TimeoutError&) {
      co_return vl.nowMs() - waitStart;
    }
    co_return -1;
  };
  auto t = body();
  vl.runUntil([&] { return t.done(); });
  EXPECT_EQ(t.result(), kChunkLimit);
}

// Where WinHTTP completes a read only once its buffer is full (Wine 8), a slow body
// keeps one read pending for long. Bytes that arrive meanwhile count as progress: here
// virtual time runs on past the chunk limit many times over while the body trickles in
// (it moves a limit's worth each second of real silence on the loop), and the body
// still arrives.
TEST_F(Http, BytesArrivingWithinAPendingReadKeepItAlive) {
  vl.realIdleMs = 300;
  http::Client client;
  auto t = download(client, httpsServer() + "/bytes/1000?chunks=20&pause=150");
  const int64_t start = vl.nowMs();
  vl.runUntil([&] { return t.done(); });
  Download d = t.result();
  EXPECT_EQ(d.body, pattern(1000));
  if (d.chunks.size() == 1) {
    EXPECT_GT(vl.nowMs() - start, kChunkLimit) << "virtual time did not pass the limit";
  }
}

TEST_F(Http, ReadLimitBeyondWinHttpsOwnTimeoutIsRefused) {
  http::Client client;
  auto t = [&]() -> Task<int> {
    co_await client.get(httpsServer() + "/bytes/10", kHeaderLimit);
    co_await client.read(http::kLongestChunkLimitMs + 1);
    co_return 0;
  }();
  vl.runUntil([&] { return t.done(); });
  EXPECT_THROW(t.result(), std::invalid_argument);
}

// close() while a call is pending ends that call with HttpError, not with silence.
TEST_F(Http, CloseEndsThePendingCall) {
  vl.realIdleMs = 10000;
  http::Client client;
  auto headers = [&]() -> Task<int> {
    http::Response r = co_await client.get(httpsServer() + "/stall-headers?hold=5000", kHeaderLimit);
    co_return r.status;
  };
  auto t = headers();
  vl.post([&] { client.close(); });
  vl.runUntil([&] { return t.done(); }, 1000);
  ASSERT_TRUE(t.done());
  try {
    t.result();
    ADD_FAILURE() << "no error";
  } catch (const http::TimeoutError&) {
    ADD_FAILURE() << "a close is no timeout";
  } catch (const http::HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("closed"), std::string::npos) << e.what();
  }
}

}  // namespace
