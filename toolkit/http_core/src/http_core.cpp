/*
 * Implements the shared WinHTTP pieces: parsing and resolving addresses, opening sessions and GET
 * requests, setting timeouts, reading the status and length, turning error codes into text, and a
 * blocking GET built from them. getBlocking runs parseUrl, openSession, WinHttpConnect and
 * openGet, then sends, receives and reads the body. It recomputes each phase's timeout from one
 * start tick, so the whole call shares a single limit. Failures from WinHTTP calls go through
 * fail(), which picks TimeoutError or HttpError by the error code. The in-memory overload wraps
 * the sink-based one and caps the collected body.
 */
#include "qv/http_core.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "qv/utf.h"

namespace qv::http {
namespace {

// What Wine reports for a WinHTTP timeout (WSAETIMEDOUT) instead of ERROR_WINHTTP_TIMEOUT.
constexpr DWORD kSocketTimedOut = 10060;
// Upper bound on one read buffer: the body reaches the sink in pieces of at most 64 KiB, even when
// more is available.
constexpr DWORD kMaxPiece = 64 * 1024;
constexpr const wchar_t* kAgent = L"quorvi";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Clamps into WinHTTP's int range, for example 0 or -5 becomes 1 ms and 5'000'000'000 becomes
// INT_MAX. The floor of 1 keeps a spent limit from turning into 0, which setTimeouts uses to mean
// an unbounded name resolution.
int timeoutFor(int64_t limitMs) { return static_cast<int>(std::clamp<int64_t>(limitMs, 1, INT_MAX)); }

}  // namespace

bool isTimeoutCode(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut; }

// Codes in WinHTTP's range are looked up in winhttp.dll's message table and all others in the
// system's. When neither lookup yields text, the result is "WinHTTP error (<code>)".
std::string errorMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = 0;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  else
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, so it is copied out and
  // then released with LocalFree.
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  std::string out = text.empty() ? "WinHTTP error" : utf::narrow(text);
  return out + " (" + std::to_string(code) + ")";
}

// Both ERROR_WINHTTP_TIMEOUT and Wine's 10060 become TimeoutError; every other code becomes
// HttpError, with the same text in both cases.
void fail(const std::string& what, const std::string& origin, DWORD code) {
  std::string text = what + " " + origin + ": " + errorMessage(code);
  if (isTimeoutCode(code)) throw TimeoutError(text);
  throw HttpError(text);
}

Url parseUrl(const std::string& url, Schemes allowed) {
  const char* refused = allowed == Schemes::HttpsOnly ? "not an absolute https address" : "not an absolute http(s) address";
  // The scheme is checked as text first: WinHttpCrackUrl accepts more than we allow.
  auto colon = url.find(':');
  // With no colon the scheme is empty, so schemeOk is false and the short-circuit keeps
  // url.compare from ever running with npos.
  std::string scheme = colon == std::string::npos ? std::string() : lower(url.substr(0, colon));
  bool schemeOk = scheme == "https" || (allowed == Schemes::HttpOrHttps && scheme == "http");
  // "://" must follow the scheme directly, so "https:host" or "https:/host" is refused here.
  if (!schemeOk || url.compare(colon, 3, "://") != 0) throw HttpError(refused);
  // An IPv6 literal ("[::1]") is taken out before cracking: Wine's WinHttpCrackUrl reads
  // "[" as the whole host and loses the port.
  std::string ipv6;
  std::string crackable = url;
  if (url.compare(colon + 3, 1, "[") == 0) {
    size_t close = url.find(']', colon + 3);
    if (close == std::string::npos) throw HttpError(refused);
    ipv6 = url.substr(colon + 4, close - colon - 4);
    // Only hex digits, colons and dots are accepted between the brackets, so a zone suffix such as
    // "%25eth0" is refused.
    if (ipv6.empty() || ipv6.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) throw HttpError(refused);
    crackable = url.substr(0, colon + 3) + "ipv6-literal" + url.substr(close + 1);
  }
  std::wstring wide = utf::widen(crackable);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 make WinHttpCrackUrl return pointers into `wide` instead of copies, so every
  // part is copied into its own string below.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    throw HttpError(std::string(refused) + ": " + errorMessage(GetLastError()));
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  // The scheme is checked a second time on WinHTTP's reading, in case it disagrees with the text
  // check.
  if (!secure && !(allowed == Schemes::HttpOrHttps && parts.nScheme == INTERNET_SCHEME_HTTP)) throw HttpError(refused);
  if (!parts.lpszHostName || parts.dwHostNameLength == 0) throw HttpError("the address has no host");
  Url a;
  a.secure = secure;
  a.host = ipv6.empty() ? std::wstring(parts.lpszHostName, parts.dwHostNameLength) : utf::widen(ipv6);
  a.port = parts.nPort;
  std::wstring path = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) : L"";
  std::wstring extra = parts.lpszExtraInfo ? std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength) : L"";
  extra = extra.substr(0, extra.find(L'#'));  // a fragment never goes to the server
  a.pathAndQuery = (path.empty() ? L"/" : path) + extra;
  std::string host = utf::narrow(a.host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  a.origin = (secure ? "https://" : "http://") + host + ":" + std::to_string(a.port);
  return a;
}

std::string resolveLocation(const std::string& base, const std::string& location) {
  auto schemeEnd = location.find(':');
  auto firstSlash = location.find_first_of("/?#");
  if (schemeEnd != std::string::npos && (firstSlash == std::string::npos || schemeEnd < firstSlash) && schemeEnd > 0 &&
      std::isalpha(static_cast<unsigned char>(location[0])))
    return location;  // absolute
  std::string scheme = base.substr(0, base.find(':'));
  if (location.rfind("//", 0) == 0) return scheme + ":" + location;
  size_t authorityStart = base.find("://") + 3;
  size_t pathStart = base.find_first_of("/?#", authorityStart);
  std::string origin = base.substr(0, pathStart);
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  if (location.empty()) return origin + path;
  if (location[0] == '?') return origin + path + location;
  // A relative path replaces the base's last segment: the base path "/a/b" keeps "/a/" and appends
  // the location.
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isLoopbackHost(std::wstring_view host) {
  std::wstring h(host);
  // Only ASCII letters are lowered; other characters are compared as they stand.
  std::transform(h.begin(), h.end(), h.begin(), [](wchar_t c) { return c < 128 ? static_cast<wchar_t>(std::tolower(c)) : c; });
  if (h.size() > 2 && h.front() == L'[' && h.back() == L']') h = h.substr(1, h.size() - 2);
  if (h == L"localhost" || h == L"localhost." || h == L"::1") return true;
  // 127.0.0.0/8, written as a dotted address.
  if (h.rfind(L"127.", 0) != 0) return false;
  return std::all_of(h.begin(), h.end(), [](wchar_t c) { return c == L'.' || (c >= L'0' && c <= L'9'); });
}

HINTERNET openSession(const Url& target, bool async) {
  DWORD flags = async ? WINHTTP_FLAG_ASYNC : 0;
  HINTERNET s = nullptr;
  if (isLoopbackHost(target.host)) {
    s = WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
  } else {
    s = WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
    // The fallback runs on any failure of the automatic-proxy call, not only on an unknown access
    // type.
    if (!s)  // before Windows 8.1 (and on older Wine): the machine's static proxy settings
      s = WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
  }
  if (!s) fail("cannot start a session for", target.origin, GetLastError());
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // When the TLS 1.3 flag is refused, the session is limited to TLS 1.2 alone.
  if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // systems that do not know TLS 1.3
    WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return s;
}

HINTERNET openGet(HINTERNET connect, const Url& target) {
  // The handle is owned locally until both steps succeed, so a failure to disable redirects closes
  // the request before the throw. release() then hands ownership to the caller.
  UniqueInternet request(WinHttpOpenRequest(connect, L"GET", target.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) fail("cannot open a request to", target.origin, GetLastError());
  // No security flag is ever relaxed: chain and host name are checked by WinHTTP.
  DWORD disable = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable))
    fail("cannot turn off automatic redirects for", target.origin, GetLastError());
  return request.release();
}

void setTimeouts(HINTERNET request, int64_t limitMs, Resolve resolve) {
  int t = timeoutFor(limitMs);
  // A resolve timeout of 0 leaves name resolution unbounded; the connect, send and receive
  // timeouts all get t.
  WinHttpSetTimeouts(request, resolve == Resolve::Bounded ? t : 0, t, t, t);
  DWORD d = static_cast<DWORD>(t);
  // Its result is ignored, since older systems reject this option and the other timeouts still
  // apply.
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &d, sizeof d);  // unknown before Windows 8
}

void setReceiveTimeout(HINTERNET request, int64_t limitMs) {
  DWORD t = static_cast<DWORD>(timeoutFor(limitMs));
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &t, sizeof t);
}

std::optional<std::wstring> queryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  // The first call has no buffer and only learns the size in bytes; any other error, such as a
  // missing header, yields nullopt.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  // One extra character leaves room for the terminator. The second call reports the byte length
  // without it, which resize then trims to.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

int readStatus(HINTERNET request, const std::string& origin) {
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    fail("no status from", origin, GetLastError());
  return static_cast<int>(status);
}

Response readResponse(HINTERNET request, const std::string& origin) {
  Response out;
  out.status = readStatus(request, origin);
  auto chunked = queryHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING);
  auto length = queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
  // A Transfer-Encoding containing "chunked" anywhere, such as "gzip, chunked", makes any
  // Content-Length be ignored.
  if (length && !(chunked && lower(utf::narrow(*chunked)).find("chunked") != std::string::npos)) {
    const std::wstring& v = *length;
    // At most 19 digits keeps stoull within 64 bits, since 9999999999999999999 is below 2^64.
    // "12a", "" or a 20-digit value is refused.
    if (v.empty() || v.size() > 19 || !std::all_of(v.begin(), v.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
      throw HttpError("invalid Content-Length from " + origin);
    out.contentLength = std::stoull(v);
  }
  return out;
}

Response getBlocking(const BlockingGet& r, const BodySink& onBody) {
  // The clock starts before parsing, so every step of the call counts against limitMs.
  const ULONGLONG start = GetTickCount64();
  Url target = parseUrl(r.url, r.schemes);
  auto remaining = [&] {
    int64_t left = r.limitMs - static_cast<int64_t>(GetTickCount64() - start);
    if (left <= 0)
      throw TimeoutError("no answer from " + target.origin + " within " + std::to_string(r.limitMs) + " ms");
    return left;
  };
  UniqueInternet session(openSession(target, false));
  UniqueInternet connect(WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
  if (!connect) fail("cannot connect to", target.origin, GetLastError());
  UniqueInternet request(openGet(connect.get(), target));
  // No thread beyond the caller's: name resolution stays on it, unbounded (see
  // BlockingGet::limitMs), and the connection is not kept for reuse. Under Wine a bounded
  // resolution goes to a pool thread, and a kept connection starts a collector thread
  // that waits out the keep-alive time; each idles on for seconds at about a megabyte of
  // memory, for a caller that sends one request now and then.
  DWORD noKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noKeepAlive, sizeof noKeepAlive);
  // remaining() throws once the limit is spent, so a new phase never starts with 0 ms or less.
  setTimeouts(request.get(), remaining(), Resolve::OnCallingThread);

  std::wstring headers;
  for (const auto& [name, value] : r.headers) headers += utf::widen(name) + L": " + utf::widen(value) + L"\r\n";
  BOOL sent = WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                 static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
  // The error is captured right after the send, before the headers are wiped.
  DWORD error = GetLastError();
  SecureZeroMemory(headers.data(), headers.size() * sizeof(wchar_t));  // they may carry a key
  if (!sent) fail("cannot send the request to", target.origin, error);
  setTimeouts(request.get(), remaining(), Resolve::OnCallingThread);
  if (!WinHttpReceiveResponse(request.get(), nullptr)) fail("no response from", target.origin, GetLastError());
  Response response = readResponse(request.get(), target.origin);

  std::string piece;
  for (;;) {
    // Each wait for body data gets only the time left of the whole call as its receive timeout.
    setReceiveTimeout(request.get(), remaining());
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available))
      fail("the body broke off from", target.origin, GetLastError());
    // No data available and a read of zero bytes both mark the end of the body.
    if (available == 0) break;
    piece.resize(std::min(available, kMaxPiece));
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), piece.data(), static_cast<DWORD>(piece.size()), &read))
      fail("the body broke off from", target.origin, GetLastError());
    if (read == 0) break;
    // A throw from onBody unwinds through the handles, which close the request, the connection and
    // the session in that order.
    onBody(std::string_view(piece.data(), read));
  }
  return response;
}

TextResponse getBlocking(const BlockingGet& r, size_t maxBody) {
  TextResponse out;
  Response head = getBlocking(r, [&](std::string_view piece) {
    // The size is checked before appending, so the body never holds more than maxBody bytes. The
    // origin for the text is parsed again from r.url.
    if (out.body.size() + piece.size() > maxBody)
      throw HttpError("the answer from " + parseUrl(r.url, r.schemes).origin + " is larger than " +
                      std::to_string(maxBody) + " bytes");
    out.body.append(piece);
  });
  // Only the head's fields are copied into the derived struct; the body was filled by the sink.
  out.status = head.status;
  out.contentLength = head.contentLength;
  return out;
}

}  // namespace qv::http
