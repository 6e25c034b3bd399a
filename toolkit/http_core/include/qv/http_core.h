// What every HTTP client of ours over WinHTTP shares: the address rules, the session's
// proxy rule, the request's TLS, redirect and timeout options, reading the status and
// the declared length, the error texts, and one blocking GET. No loop and no threads:
// native code (the cloud read) calls the blocking GET on a thread of its own; the app's
// asynchronous client (qv/http.h) builds on the pieces.
//
// Proxy rule, for every session: the user's proxy settings, automatic detection and
// configuration script included (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY). A system that
// does not know that access type (before Windows 8.1, older Wine) gets the machine's
// static WinHTTP proxy instead. A loopback host (localhost, 127.0.0.0/8, ::1) is always
// reached directly: a proxy cannot reach this machine's loopback on our behalf, and the
// static rule would send it there (checked under Wine 8, which also honours http_proxy
// for that rule).
//
// TLS: the server's certificate chain and host name are verified against the system's
// trusted certificates, with no exception for a failing one; TLS 1.2 or 1.3.
// Redirects: WinHTTP never follows one by itself. A caller that follows redirects does so
// with resolveLocation() and checks each target with parseUrl() before connecting.
//
// Errors: HttpError for the address, the connection, TLS, the protocol; TimeoutError for
// a time limit. what() names the scheme, host and port, never the path, the query or a
// request header.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/http_error.h"
#include "qv/unique_handle.h"

namespace qv::http {

// ---- Addresses

enum class Schemes { HttpsOnly, HttpOrHttps };

struct Url {
  bool secure = true;
  std::wstring host;          // without the brackets of an IPv6 literal
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring pathAndQuery;  // what the request line carries; never the fragment
  std::string origin;         // "https://host:port", for error texts
};

// An absolute address with a host and an allowed scheme (compared without regard to
// case), or HttpError. Makes no connection.
Url parseUrl(const std::string& url, Schemes allowed = Schemes::HttpsOnly);

// A Location header resolved against the address it came from (RFC 3986, section 5.2,
// without dot-segment removal, which the server does).
std::string resolveLocation(const std::string& base, const std::string& location);

bool isRedirect(int status);  // 301, 302, 303, 307, 308
bool isLoopbackHost(std::wstring_view host);

// ---- WinHTTP pieces, for the clients built on this file. All throw HttpError (or
// TimeoutError for a timeout code); the handles they return belong to the caller.

struct InternetHandleTraits {
  using Handle = HINTERNET;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { WinHttpCloseHandle(h); }
};
using UniqueInternet = UniqueHandle<InternetHandleTraits>;

// A session for requests to `target`'s host, under the proxy rule above, with the TLS
// versions set. `async`: WINHTTP_FLAG_ASYNC.
HINTERNET openSession(const Url& target, bool async);

// "GET target" on a connection to target's host, with TLS when target is https, and
// WinHTTP's own redirects turned off. No WinHTTP call is made on the network.
HINTERNET openGet(HINTERNET connect, const Url& target);

// Every WinHTTP timeout of the request (connect, send, receive, response, and name
// resolution when Bounded) set to limitMs (at least 1 ms). OnCallingThread leaves name
// resolution unbounded, done on the thread that sends, for a caller with a deadline of
// its own.
enum class Resolve { Bounded, OnCallingThread };
void setTimeouts(HINTERNET request, int64_t limitMs, Resolve resolve = Resolve::Bounded);
// Only the receive timeout, for the next read of the body.
void setReceiveTimeout(HINTERNET request, int64_t limitMs);

// The status of a request whose headers have arrived.
int readStatus(HINTERNET request, const std::string& origin);
// The status and declared length of a request whose headers have arrived. A length
// beside chunked transfer coding is ignored; a malformed one is an HttpError.
Response readResponse(HINTERNET request, const std::string& origin);
// A header by WINHTTP_QUERY_* index, or nullopt when the answer has none.
std::optional<std::wstring> queryHeader(HINTERNET request, DWORD which);

// "The operation timed out (12002)": WinHTTP's or the system's text and the code.
std::string errorMessage(DWORD code);
// Throws TimeoutError for a timeout code, else HttpError: "<what> <origin>: <message>".
[[noreturn]] void fail(const std::string& what, const std::string& origin, DWORD code);
bool isTimeoutCode(DWORD code);

// ---- The blocking GET

struct BlockingGet {
  std::string url;
  Schemes schemes = Schemes::HttpsOnly;
  // Extra request headers (name, value). They are wiped from memory once sent and never
  // appear in an error text.
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole call's limit: each WinHTTP phase gets the time that remains, and once the
  // limit has passed between two phases the call fails with TimeoutError. Name
  // resolution is not bounded and may run past it: a caller that must answer in time
  // keeps a deadline of its own.
  int64_t limitMs = 10'000;
};

// Receives the body piece by piece in arrival order. What it throws ends the call and
// reaches the caller unchanged (the request is closed first).
using BodySink = std::function<void(std::string_view piece)>;

// Sends one GET and hands the body to onBody. Redirects are not followed: a 3xx is
// returned like any other status. Blocks the calling thread; any thread.
Response getBlocking(const BlockingGet& request, const BodySink& onBody);

struct TextResponse : Response {
  std::string body;
};
// The same, with the whole body in memory; more than maxBody bytes is an HttpError.
TextResponse getBlocking(const BlockingGet& request, size_t maxBody = 16u << 20);

}  // namespace qv::http
