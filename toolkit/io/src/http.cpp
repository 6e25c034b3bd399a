// The HTTPS client over WinHTTP in synchronous mode, on a worker thread per client.
//
// Why the worker owns everything it touches: closing a request handle is how WinHTTP
// cancels a blocked call on Windows, but Wine 8 returns from that call only when the
// socket does (checked: a stalled server holds it until it gives up). So the loop never
// waits for the worker: a time limit settles the pending call at once, closes the
// handles, and whatever the worker returns afterwards is dropped. The worker keeps the
// connection state alive through its shared_ptr, and WinHTTP's own socket timeouts bound
// how long it can stay blocked.
#include "qv/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "qv/fs.h"
#include "qv/loop.h"
#include "unique_handle.h"

namespace qv::http {

namespace {

struct InternetHandleTraits {
  using Handle = HINTERNET;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { WinHttpCloseHandle(h); }
};
using UniqueInternet = io::UniqueHandle<InternetHandleTraits>;

// Backstop for a worker whose call was abandoned: WinHTTP's own limits for name lookup,
// connect, send and each receive. Longer than the caller's limits, so those normally win.
constexpr int kSocketTimeoutMs = 35'000;
constexpr DWORD kMaxChunk = 1 << 20;

struct Address {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring pathAndQuery;  // what the request line carries
  std::string origin;         // "https://host:port", for error texts
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string winhttpMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = 0;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  else
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  std::string out = text.empty() ? "WinHTTP error" : fs::narrow(text);
  return out + " (" + std::to_string(code) + ")";
}

[[noreturn]] void fail(const std::string& what, const std::string& origin, DWORD code) {
  std::string text = what + " " + origin + ": " + winhttpMessage(code);
  if (code == ERROR_WINHTTP_TIMEOUT) throw TimeoutError(text);
  throw HttpError(text);
}

Address parseHttps(const std::string& url) {
  // The scheme is checked as text first: WinHttpCrackUrl accepts more than we allow.
  auto colon = url.find(':');
  if (colon == std::string::npos || lower(url.substr(0, colon)) != "https" || url.compare(colon, 3, "://") != 0)
    throw HttpError("not an absolute https address");
  std::wstring wide = fs::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    throw HttpError("not an absolute https address: " + winhttpMessage(GetLastError()));
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) throw HttpError("not an absolute https address");
  if (!parts.lpszHostName || parts.dwHostNameLength == 0) throw HttpError("the address has no host");
  Address a;
  a.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  a.port = parts.nPort;
  std::wstring path = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) : L"";
  std::wstring extra = parts.lpszExtraInfo ? std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength) : L"";
  extra = extra.substr(0, extra.find(L'#'));  // a fragment never goes to the server
  a.pathAndQuery = (path.empty() ? L"/" : path) + extra;
  a.origin = "https://" + fs::narrow(a.host) + ":" + std::to_string(a.port);
  return a;
}

// Resolves a Location header against the address it came from (RFC 3986, section 5.2,
// without dot-segment removal, which the server does).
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
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

std::atomic<int> g_workerThreads{0};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

namespace detail {

// The request's handles and the worker thread that uses them. Shared by the client and
// the worker; the mutex guards the handles and the job queue.
struct Connection : std::enable_shared_from_this<Connection> {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool closed = false;
  bool workerRunning = false;
  UniqueInternet session, connect, request;

  void submit(std::function<void()> job) {
    std::lock_guard lock(mu);
    jobs.push_back(std::move(job));
    if (!workerRunning) {
      workerRunning = true;
      ++g_workerThreads;
      std::thread([self = shared_from_this()]() mutable {
        self->work();
        self.reset();  // the last owner may be this thread: the handles close here
        --g_workerThreads;
      }).detach();
    }
    wake.notify_one();
  }

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [this] { return closed || !jobs.empty(); });
        if (jobs.empty()) {
          workerRunning = false;
          return;
        }
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  // Closing the request handle cancels a call blocked on it (on Windows at once).
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    request.reset();
    connect.reset();
    session.reset();
    wake.notify_one();
  }

  // The handle for one call on the worker, or HttpError once the client is closed.
  // FIXME: a close() between this check and the call frees the handle value, which a new
  // handle elsewhere in the process could take over in that instant; WinHTTP's
  // asynchronous mode (calls that never block, made under the lock) would close the gap.
  HINTERNET use(UniqueInternet Connection::*which) {
    std::lock_guard lock(mu);
    if (closed || !(this->*which)) throw HttpError("the request was closed");
    return (this->*which).get();
  }
  // Keeps a handle made on the worker, unless the client was closed meanwhile.
  void adopt(UniqueInternet Connection::*which, UniqueInternet h) {
    std::lock_guard lock(mu);
    if (closed) throw HttpError("the request was closed");
    this->*which = std::move(h);
  }
  void drop(UniqueInternet Connection::*which) {
    std::lock_guard lock(mu);
    (this->*which).reset();
  }

  // Worker side: open the session once, then connect and send one GET to a.
  void send(const Address& a) {
    if (!use_if(&Connection::session)) {
      UniqueInternet s(WinHttpOpen(L"quorvi", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
      if (!s)  // before Windows 8.1 (and on older Wine): the machine's static proxy settings
        s.reset(WinHttpOpen(L"quorvi", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0));
      if (!s) fail("cannot start a session for", a.origin, GetLastError());
      DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
      if (!WinHttpSetOption(s.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // systems that do not know TLS 1.3
        WinHttpSetOption(s.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
      }
      adopt(&Connection::session, std::move(s));
    }
    drop(&Connection::request);
    drop(&Connection::connect);
    UniqueInternet c(WinHttpConnect(use(&Connection::session), a.host.c_str(), a.port, 0));
    if (!c) fail("cannot connect to", a.origin, GetLastError());
    HINTERNET connectHandle = c.get();
    adopt(&Connection::connect, std::move(c));
    UniqueInternet r(WinHttpOpenRequest(connectHandle, L"GET", a.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!r) fail("cannot open a request to", a.origin, GetLastError());
    // Redirects are followed by hand, so that each target is checked before we connect.
    // No security flag is ever relaxed: chain and host name are checked by WinHTTP.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(r.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable))
      fail("cannot turn off automatic redirects for", a.origin, GetLastError());
    WinHttpSetTimeouts(r.get(), kSocketTimeoutMs, kSocketTimeoutMs, kSocketTimeoutMs, kSocketTimeoutMs);
    HINTERNET requestHandle = r.get();
    adopt(&Connection::request, std::move(r));
    if (!WinHttpSendRequest(requestHandle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      fail("cannot send the request to", a.origin, GetLastError());
    if (!WinHttpReceiveResponse(use(&Connection::request), nullptr))
      fail("no response from", a.origin, GetLastError());
  }

  bool use_if(UniqueInternet Connection::*which) {
    std::lock_guard lock(mu);
    return static_cast<bool>(this->*which);
  }

  // Worker side: the whole header phase, redirects included.
  Response fetchHeaders(std::string url) {
    for (int redirects = 0;; ++redirects) {
      Address a = parseHttps(url);
      send(a);
      HINTERNET r = use(&Connection::request);
      DWORD status = 0, size = sizeof status;
      if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                               &status, &size, WINHTTP_NO_HEADER_INDEX))
        fail("no status from", a.origin, GetLastError());
      if (isRedirect(static_cast<int>(status))) {
        if (auto location = header(r, WINHTTP_QUERY_LOCATION)) {
          if (redirects == kMaxRedirects) throw HttpError("more than 5 redirects, the last from " + a.origin);
          std::string next = resolveLocation(url, fs::narrow(*location));
          try {
            parseHttps(next);
          } catch (const HttpError& e) {
            throw HttpError("redirect from " + a.origin + " refused: " + e.what());
          }
          url = std::move(next);
          continue;
        }
      }
      Response response;
      response.status = static_cast<int>(status);
      auto chunked = header(r, WINHTTP_QUERY_TRANSFER_ENCODING);
      auto length = header(r, WINHTTP_QUERY_CONTENT_LENGTH);
      if (length && !(chunked && lower(fs::narrow(*chunked)).find("chunked") != std::string::npos)) {
        const std::wstring& v = *length;
        if (v.empty() || v.size() > 19 || !std::all_of(v.begin(), v.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
          throw HttpError("invalid Content-Length from " + a.origin);
        response.contentLength = std::stoull(v);
      }
      return response;
    }
  }

  // Worker side: the next piece of the body; empty at its end.
  std::vector<uint8_t> readChunk() {
    HINTERNET r = use(&Connection::request);
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(r, &available)) fail("the body broke off from", "the server", GetLastError());
    if (available == 0) return {};
    std::vector<uint8_t> chunk(std::min(available, kMaxChunk));
    DWORD got = 0;
    if (!WinHttpReadData(use(&Connection::request), chunk.data(), static_cast<DWORD>(chunk.size()), &got))
      fail("the body broke off from", "the server", GetLastError());
    chunk.resize(got);
    return chunk;
  }
};

}  // namespace detail

namespace {

// Runs job on the connection's worker and races it against a timer on the loop's clock.
// Whichever comes first settles the call; a late worker result is dropped.
template <class T>
Task<T> runLimited(std::shared_ptr<detail::Connection> conn, std::function<T()> job, int64_t limitMs,
                   std::string timeoutText) {
  struct Outcome {  // T is default-constructible; the value counts only without error or timeout
    T value{};
    std::exception_ptr error;
    bool timedOut = false;
  };
  struct Race {
    bool settled = false;
    uint64_t timer = 0;
    std::function<void(Outcome)> resolve;
    void settle(Outcome o) {
      settled = true;
      auto r = std::move(resolve);
      r(std::move(o));  // resumes the caller; nothing here is touched afterwards
    }
  };
  auto race = std::make_shared<Race>();
  Loop& l = loop();
  // Named locals rather than temporaries inside the co_await expressions: GCC 12 may
  // destroy such temporaries twice (GCC bug 100611 and its relatives).
  Completion<Outcome> settled([&](typename Completion<Outcome>::Resolve resolve) {
    race->resolve = std::move(resolve);
    race->timer = l.startTimer(limitMs, [race, conn] {
      if (race->settled) return;
      conn->close();
      Outcome o;
      o.timedOut = true;
      race->settle(std::move(o));
    });
    l.workStarted();
    conn->submit([race, job = std::move(job), &l] {
      Outcome o;
      try {
        o.value = job();
      } catch (...) {
        o.error = std::current_exception();
      }
      l.post([race, o = std::move(o)]() mutable {
        if (race->settled) return;
        loop().cancelTimer(race->timer);
        race->settle(std::move(o));
      });
      l.workFinished();
    });
  });
  Outcome outcome = co_await settled;
  if (outcome.timedOut) throw TimeoutError(timeoutText);
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(outcome.value);
}

}  // namespace

void requireHttpsUrl(const std::string& url) { parseHttps(url); }

int workerThreadsRunning() { return g_workerThreads.load(); }

Client::Client() : conn_(std::make_shared<detail::Connection>()) {}

Client::~Client() { close(); }

void Client::close() { conn_->close(); }

Task<Response> Client::get(std::string url, int64_t headerLimitMs) {
  Address first = parseHttps(url);  // a bad address fails here, before any connection
  auto conn = conn_;
  std::function<Response()> job = [conn, url] { return conn->fetchHeaders(url); };
  std::string timeoutText =
      "no response headers from " + first.origin + " within " + std::to_string(headerLimitMs / 1000) + " s";
  Task<Response> call = runLimited<Response>(conn, std::move(job), headerLimitMs, std::move(timeoutText));
  Response response = co_await call;
  co_return response;
}

Task<std::optional<std::vector<uint8_t>>> Client::read(int64_t chunkLimitMs) {
  auto conn = conn_;
  std::function<std::vector<uint8_t>()> job = [conn] { return conn->readChunk(); };
  std::string timeoutText = "no data for " + std::to_string(chunkLimitMs / 1000) + " s";
  Task<std::vector<uint8_t>> call = runLimited<std::vector<uint8_t>>(conn, std::move(job), chunkLimitMs,
                                                                      std::move(timeoutText));
  std::vector<uint8_t> chunk = co_await call;
  if (chunk.empty()) co_return std::nullopt;
  co_return std::move(chunk);
}

}  // namespace qv::http
