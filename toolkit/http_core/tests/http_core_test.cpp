// The shared WinHTTP core: its address rules, and its blocking GET against the local
// HTTPS test server (the production path of the cloud read: TLS, certificates, limits).
#include "qv/http_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/test_download.h"

using namespace qv;
using qv::test::httpsServer;

namespace {

// The body the tests expect from the server's /bytes route: byte i is i mod 256, so 300000 bytes
// run through the 0..255 cycle 1171 times and then stop at 255.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

// Sets only the address and the limit; every other field of BlockingGet keeps its default. Tests
// that pass no limit get 20000 ms, far above any response here.
http::BlockingGet getOf(std::string url, int64_t limitMs = 20'000) {
  http::BlockingGet g;
  g.url = std::move(url);
  g.limitMs = limitMs;
  return g;
}

TEST(HttpCoreAddress, SchemesHostsAndOrigins) {
  struct Row { const char* url; http::Schemes allowed; bool ok; const char* origin; const wchar_t* path; };
  const Row rows[] = {
      {"https://example.com/a/b?q=1#frag", http::Schemes::HttpsOnly, true, "https://example.com:443", L"/a/b?q=1"},
      {"HTTPS://example.com", http::Schemes::HttpsOnly, true, "https://example.com:443", L"/"},
      {"http://127.0.0.1:8080/v1", http::Schemes::HttpOrHttps, true, "http://127.0.0.1:8080", L"/v1"},
      {"http://[::1]:9099/x", http::Schemes::HttpOrHttps, true, "http://[::1]:9099", L"/x"},
      {"http://example.com/x", http::Schemes::HttpsOnly, false, "", L""},
      {"ftp://example.com/x", http::Schemes::HttpOrHttps, false, "", L""},
      {"https:///x", http::Schemes::HttpsOnly, false, "", L""},
      {"//example.com/x", http::Schemes::HttpsOnly, false, "", L""},
      {"plimsy.zip", http::Schemes::HttpOrHttps, false, "", L""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    if (!row.ok) {
      EXPECT_THROW(http::parseUrl(row.url, row.allowed), http::HttpError);
      continue;
    }
    http::Url u = http::parseUrl(row.url, row.allowed);
    EXPECT_EQ(u.origin, row.origin);
    EXPECT_EQ(u.pathAndQuery, row.path);
  }
  // The host of an IPv6 literal comes back without brackets, while the origin above keeps them.
  EXPECT_EQ(http::parseUrl("http://[::1]:9099/x", http::Schemes::HttpOrHttps).host, L"::1");
}

// "sibling" replaces the last path segment "file", "?y=2" keeps the path and swaps only the query,
// and an empty location gives the base with its "?x=1" dropped.
TEST(HttpCoreAddress, LocationsResolveAgainstTheirBase) {
  const std::string base = "https://h.example/dir/file?x=1";
  struct Row { const char* location; const char* resolved; };
  const Row rows[] = {
      {"https://other.example/p", "https://other.example/p"},
      {"//cdn.example/p", "https://cdn.example/p"},
      {"/root", "https://h.example/root"},
      {"sibling", "https://h.example/dir/sibling"},
      {"?y=2", "https://h.example/dir/file?y=2"},
      {"", "https://h.example/dir/file"},
  };
  for (const auto& row : rows) EXPECT_EQ(http::resolveLocation(base, row.location), row.resolved) << row.location;
}

// All of 127.x.x.x counts, and "localhost" is compared without regard to case. Names that merely
// begin with those texts do not count.
TEST(HttpCoreAddress, LoopbackHostsGoDirect) {
  for (const wchar_t* h : {L"localhost", L"LocalHost", L"127.0.0.1", L"127.3.2.1", L"::1", L"[::1]"})
    EXPECT_TRUE(http::isLoopbackHost(h)) << h;
  for (const wchar_t* h : {L"127.example.com", L"localhost.example.com", L"10.0.0.1", L"example.com", L"::2"})
    EXPECT_FALSE(http::isLoopbackHost(h)) << h;
}

// The first response declares its 300000-byte length and arrives in three pieces. The second
// declares none (len=none), so contentLength is empty, yet the body still arrives whole.
TEST(HttpCoreBlockingGet, BodyArrivesWholeOverVerifiedTls) {
  http::TextResponse r = http::getBlocking(getOf(httpsServer() + "/bytes/300000?chunks=3"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentLength, std::optional<uint64_t>(300000));
  EXPECT_EQ(r.body, pattern(300000));

  http::TextResponse chunked = http::getBlocking(getOf(httpsServer() + "/bytes/5000?len=none&chunks=2"));
  EXPECT_FALSE(chunked.contentLength.has_value());
  EXPECT_EQ(chunked.body, pattern(5000));
}

// getBlocking follows no redirect and treats no status as an error: 302 and 503 come back as plain
// results.
TEST(HttpCoreBlockingGet, RedirectsAndStatusesComeBackAsTheyAre) {
  http::TextResponse moved = http::getBlocking(getOf(httpsServer() + "/redirect/1/bytes/10"));
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(http::getBlocking(getOf(httpsServer() + "/status/503")).status, 503);
}

TEST(HttpCoreBlockingGet, TheSinkCanStopTheBodyAndItsErrorReachesTheCaller) {
  struct Enough {};
  size_t seen = 0;
  EXPECT_THROW(http::getBlocking(getOf(httpsServer() + "/bytes/1000?chunks=4&pause=100"),
                                 [&](std::string_view piece) {
                                   seen += piece.size();
                                   // Throwing on the first piece makes the sink stop the transfer,
                                   // and the exception must leave getBlocking unchanged.
                                   throw Enough{};
                                 }),
               Enough);
  // Shows the sink did run before the throw ended the call.
  EXPECT_GT(seen, 0u);
  // With 999 as the second argument, one byte short of the 1000-byte body, the call ends in
  // HttpError instead of returning.
  EXPECT_THROW(http::getBlocking(getOf(httpsServer() + "/bytes/1000"), 999), http::HttpError);
}

TEST(HttpCoreBlockingGet, CertificateMustChainToTrustedRootAndNameTheHost) {
  const std::string untrusted = "https://localhost:" + std::to_string(test::untrustedServerPort()) + "/bytes/3";
  const std::string wrongName = "https://127.0.0.1:" + std::to_string(test::httpsServerPort()) + "/bytes/3";
  // One server's certificate does not chain to a trusted root. The other is reached by an address
  // its certificate does not name.
  for (const std::string& url : {untrusted, wrongName}) {
    try {
      http::getBlocking(getOf(url));
      ADD_FAILURE() << url << " was accepted";
    } catch (const http::TimeoutError& e) {
      ADD_FAILURE() << url << ": a timeout instead of a refusal: " << e.what();
    } catch (const http::HttpError& e) {
      // The refusal's message must not contain the request's path.
      EXPECT_EQ(std::string(e.what()).find("/bytes"), std::string::npos) << "the path in the error: " << e.what();
    }
  }
}

// The limit covers the whole call: a server that holds the headers, and one that stops
// after the first piece of the body, both end in TimeoutError well before the server
// would have let go (4 s).
TEST(HttpCoreBlockingGet, TheLimitCoversTheWholeCall) {
  // 1500 ms against the server's hold of 4000 ms; the bound of 3500 ms leaves slack yet still
  // proves the call did not wait for the server.
  constexpr int64_t kLimit = 1500;
  for (const char* path : {"/stall-headers?hold=4000", "/bytes/1000?chunks=4&stall_after=1&hold=4000"}) {
    SCOPED_TRACE(path);
    // Wall-clock milliseconds, since getBlocking runs on real time.
    const ULONGLONG start = GetTickCount64();
    EXPECT_THROW(http::getBlocking(getOf(httpsServer() + path, kLimit)), http::TimeoutError);
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_LT(took, 3500u);
    std::printf("%s: gave up after %llu ms (limit %lld ms)\n", path, took, static_cast<long long>(kLimit));
  }
}

}  // namespace
