// The errors and the response head that every HTTP client of ours reports, without the
// WinHTTP headers (qv/http_core.h has the rules that produce them).
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace qv::http {

// A failure of the address, the connection, TLS (certificate included), the protocol or
// a redirect. what() names the scheme, host and port, never the path, the query or a
// request header.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A time limit expired: the caller's, or WinHTTP's own socket timeout.
class TimeoutError : public HttpError {
 public:
  using HttpError::HttpError;
};

struct Response {
  int status = 0;
  std::optional<uint64_t> contentLength;  // the declared body length; nullopt when none
};

inline constexpr int kMaxRedirects = 5;

}  // namespace qv::http
