// HTTPS downloads over WinHTTP: one GET per client, its status and declared length once
// the headers have arrived, then the body as chunks.
//
// Errors (HttpError, TimeoutError), the response head and the rules for addresses,
// proxy, TLS and redirects are those of the shared WinHTTP core (qv/http_core.h).
//
// Only https is spoken. The address must be absolute, with the scheme https and a host;
// redirects (301, 302, 303, 307, 308) are followed by the client itself, at most five and
// only to https addresses. The server's certificate chain and host name are verified
// against the system's trusted certificates, with no exception for a failing one.
//
// Time limits run on the loop's clock (so tests can run them on virtual time): when one
// expires the request is closed, which cancels what is pending, and the call fails with
// TimeoutError. WinHTTP runs in its asynchronous mode: nothing blocks the loop, every
// WinHTTP call (the closing ones included) is made on the loop's thread, and completions
// come back to it through the loop; once the client is closed none reaches it.
//
// WinHTTP's own timeouts are set once, when a request is created, to the longer of the
// header limit and kLongestChunkLimitMs, so they never cut a step short of the caller's
// limit (a later setting on an open request does not take effect under Wine 8). Where the
// system finishes a cancelled socket operation only when the socket returns (Wine 8),
// those timeouts bound how long a closed request stays inside WinHTTP.
//
// All members are called on the loop's thread. Tasks start eagerly.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/bytes.h"
#include "qv/http_error.h"
#include "qv/task.h"

namespace qv::http {

// Throws HttpError unless url is an absolute https address (scheme compared without
// regard to case) with a host. Makes no connection.
void requireHttpsUrl(const std::string& url);

// The longest limit that read() accepts: WinHTTP's own receive timeout is never shorter.
inline constexpr int64_t kLongestChunkLimitMs = 30'000;

// Clients whose WinHTTP handles have not all ended yet: open clients, and closed ones
// whose cancelled operation WinHTTP is still finishing (at the latest WinHTTP's own
// timeout of the request, see above, after the operation's last sign of life). For tests and an orderly shutdown that
// must not leave one behind.
int openConnections();

namespace detail {
struct Connection;
}

class Client {
 public:
  Client();
  ~Client();  // close()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends "GET url" with no body and no header of the caller's, follows redirects, and
  // completes once the final response's status and headers have arrived. The address is
  // checked first (requireHttpsUrl): a bad one fails before any connection. Within
  // headerLimitMs on the loop's clock, connecting, TLS and redirects included, or
  // TimeoutError. One get() per client.
  Task<Response> get(std::string url, int64_t headerLimitMs);

  // The next piece of the body, in arrival order, or nullopt once the body has ended. A
  // piece holds what arrived up to a few hundred kilobytes (WinHTTP decides; under Wine
  // it fills the piece unless the body ends first); the caller owns it. Each call fails
  // with TimeoutError once nothing has arrived for chunkLimitMs (at most
  // kLongestChunkLimitMs, else std::invalid_argument) on the loop's clock, counted from
  // the call or from the last bytes that WinHTTP reported receiving for it, whichever is
  // later. A body that stops short of its declared length may end normally: the caller
  // compares the lengths.
  Task<std::optional<Bytes>> read(int64_t chunkLimitMs);

  // Closes the request and its connection at once, also while a call is pending (that
  // call then fails with HttpError, as do later calls). Idempotent.
  void close();

 private:
  std::shared_ptr<detail::Connection> conn_;
};

}  // namespace qv::http
