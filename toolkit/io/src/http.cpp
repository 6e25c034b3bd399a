// The HTTPS client over WinHTTP in asynchronous mode.
//
// Every WinHTTP call, WinHttpCloseHandle included, is made on the loop's thread, so no
// handle is ever used after its close: the value of a closed handle may be given to a new
// handle elsewhere in the process at once. WinHTTP completes each call on a thread of its
// own through the status callback, which only hands the completion to the loop
// (Loop::post); a closed connection drops it.
//
// Closing the handles cancels what is pending on them: on Windows at once. Wine 8 (checked
// against the local test server) lets a pending socket read run on until it returns,
// however the handles are closed, in this mode as in the blocking one. So each request
// carries WinHTTP timeouts, set when it is created (Wine 8 ignores a later change on the
// open request), to the longer of the header limit and kLongestChunkLimitMs: never
// shorter than the step under way, and what a close leaves pending ends once the socket
// has been silent that long. WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING marks the end of each
// handle; until the last one the connection keeps itself alive for the callback (and for
// the buffer that a pending read still writes to), and it counts in openConnections().
//
// The body is read straight into a buffer (of a size that follows the connection's speed,
// see kMaxReadBytes), one WinHTTP call and one hand-off to the loop a piece. Wine 8 completes such a read only when the buffer is full or the
// body has ended, so a slow but live connection may take longer than the chunk limit to
// fill one; the limit therefore counts from the last bytes that WinHTTP reports receiving
// (WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED, noted by the callback without a hand-off),
// not from the last completed read. One timer a request watches the limit: it is armed
// for the earliest possible expiry and, when it fires early, re-armed for what remains.
//
// The rules for addresses, the proxy, TLS, redirects, timeouts and error texts are the
// shared core's (qv/http_core.h); this file adds the asynchronous machinery.
#include "qv/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "qv/http_core.h"
#include "qv/loop.h"
#include "qv/monotonic_ms.h"
#include "qv/utf.h"

namespace qv::http {

namespace {

// The size of a read follows the connection's speed. Wine fills the whole buffer before
// it completes a read, so a large buffer on a slow connection would leave the progress
// bar still for seconds, while small reads on a fast one cost a hand-off to the loop each.
// A read that filled its buffer quickly doubles the next one, up to kMaxReadBytes (a
// 100 MB body then takes about a hundred reads); a slow one halves it, down to
// kMinReadBytes.
constexpr DWORD kMinReadBytes = 64 * 1024;
constexpr DWORD kFirstReadBytes = 256 * 1024;
constexpr DWORD kMaxReadBytes = 1024 * 1024;
constexpr int64_t kQuickReadMs = 100;
constexpr int64_t kSlowReadMs = 500;

std::atomic<int> g_connections{0};

// What one call (the header phase, or one piece of the body) ends with.
template <class T>
struct Outcome {
  T value{};
  std::exception_ptr error;
  bool timedOut = false;
};
template <class T>
using Done = std::function<void(Outcome<T>)>;

// One completion from WinHTTP's callback.
struct Event {
  DWORD status = 0;
  DWORD bytes = 0;  // READ_COMPLETE: bytes read
  DWORD error = 0;  // REQUEST_ERROR
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

}  // namespace

namespace detail {

// The client's handles and the call under way. Loop thread only, except the members
// under `mu`, which WinHTTP's callback threads share.
struct Connection : std::enable_shared_from_this<Connection> {
  Loop* loop = nullptr;  // the loop of the first get()
  HINTERNET session = nullptr, connect = nullptr, request = nullptr;
  bool sessionDirect = false;  // the session reaches its host without a proxy (loopback)
  std::string origin;            // of the current request, for error texts
  Bytes buffer;                  // WinHttpReadData fills it until READ_COMPLETE (or the end)
  DWORD readBytes = kFirstReadBytes;  // the size of the next read
  int64_t readStartedMs = 0;          // on the monotonic clock, readable on any thread (the loop's is not)
  std::function<void(const Event&)> next;  // takes the pending call's completion
  std::function<void()> abandon;           // ends the call under way when the client closes

  // The limit of the call under way (see the file comment). Loop thread only.
  struct Watch {
    int64_t limitMs = 0;
    int64_t progressAt = 0;     // loop time of the call's start or of its last arrival
    bool arrivalsCount = false;  // bytes that arrive move progressAt (the body, not the headers)
    uint64_t arrivalsSeen = 0;
    uint64_t timer = 0;
    int64_t timerDue = 0;
    std::function<void()> expire;  // settles the call with a timeout; empty: no call watched
  } watch;
  // Written by the callback threads as bytes arrive.
  std::atomic<uint64_t> arrivals{0};
  std::atomic<int64_t> lastArrivalRealMs{0};

  std::mutex mu;
  bool closed = false;   // written on the loop's thread only
  bool pending = false;  // a call's completion is awaited (counted as loop work)
  int handles = 0;       // opened and not yet reported closing
  std::shared_ptr<Connection> self;  // the callback's context stays valid until the last handle closes

  ~Connection() = default;

  // Counts a handle of ours and points its callbacks at this connection.
  HINTERNET own(HINTERNET h) {
    if (!h) return nullptr;
    {
      std::lock_guard lock(mu);
      ++handles;
      if (!self) {
        self = shared_from_this();
        ++g_connections;
      }
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    return h;
  }

  static void closeHandle(HINTERNET& h) {
    if (h) WinHttpCloseHandle(std::exchange(h, nullptr));
  }

  // Callback side: one handle has ended. The last one after close() lets go of the
  // connection (possibly its final owner: freed here, outside its lock).
  void handleClosed() {
    std::shared_ptr<Connection> last;
    {
      std::lock_guard lock(mu);
      if (--handles > 0 || !closed) return;
      last = std::move(self);
      if (last) --g_connections;
    }
  }

  // Callback side: hands the pending call's completion to the loop.
  void complete(const Event& e) {
    std::lock_guard lock(mu);
    if (closed || !pending || !self) return;
    pending = false;
    loop->post([self = self, e] { self->resume(e); });
    loop->workFinished();
  }

  void resume(const Event& e) {
    if (closed) return;  // closed after the completion was posted
    auto step = std::move(next);
    if (step) step(e);
  }

  // Starts one asynchronous call; `then` gets its completion on the loop. A call that
  // fails at once throws HttpError.
  template <class Call>
  void issue(const char* what, Call call, std::function<void(const Event&)> then) {
    next = std::move(then);
    loop->workStarted();
    {
      std::lock_guard lock(mu);
      pending = true;
    }
    if (call()) return;
    DWORD error = GetLastError();
    bool stillPending;
    {
      std::lock_guard lock(mu);
      stillPending = std::exchange(pending, false);
    }
    if (stillPending) loop->workFinished();
    next = nullptr;
    fail(what, origin, error);
  }

  void close() {
    bool wasPending = false;
    std::shared_ptr<Connection> last;
    {
      std::lock_guard lock(mu);
      if (closed) return;
      closed = true;
      wasPending = std::exchange(pending, false);
      if (handles == 0 && self) {
        last = std::move(self);
        --g_connections;
      }
    }
    if (wasPending) loop->workFinished();
    next = nullptr;
    unwatch();
    if (watch.timer) loop->cancelTimer(std::exchange(watch.timer, 0));
    closeHandle(request);
    closeHandle(connect);
    closeHandle(session);
    if (auto end = std::move(abandon)) end();
  }

  // Starts watching a call: expire() runs once nothing has happened for limitMs.
  void startWatch(int64_t limitMs, bool arrivalsCount, std::function<void()> expire) {
    watch.limitMs = limitMs;
    watch.progressAt = loop->nowMs();
    watch.arrivalsCount = arrivalsCount;
    watch.arrivalsSeen = arrivals.load();
    watch.expire = std::move(expire);
    arm();
  }
  // The call has settled; a timer still armed finds nothing to do when it fires.
  void unwatch() { watch.expire = nullptr; }

  // Keeps the one timer armed no later than the current deadline.
  void arm() {
    const int64_t due = watch.progressAt + watch.limitMs;
    if (watch.timer) {
      if (watch.timerDue <= due) return;  // fires first and re-arms for the rest
      loop->cancelTimer(watch.timer);
    }
    watch.timerDue = due;
    watch.timer = loop->startTimer(due - loop->nowMs(), [self = weak_from_this()] {
      if (auto c = self.lock()) c->watchFired();
    });
  }

  void watchFired() {
    watch.timer = 0;
    if (!watch.expire || closed) return;
    const int64_t now = loop->nowMs();
    if (watch.arrivalsCount) {
      const uint64_t seen = arrivals.load();
      if (seen != watch.arrivalsSeen) {
        watch.arrivalsSeen = seen;
        const int64_t age = std::max<int64_t>(0, monotonicMs() - lastArrivalRealMs.load());
        watch.progressAt = std::max(watch.progressAt, now - age);
      }
    }
    if (now >= watch.progressAt + watch.limitMs) {
      auto expire = std::move(watch.expire);
      expire();
      return;
    }
    arm();
  }

  // Callback side: bytes of the response have arrived.
  void arrived() {
    lastArrivalRealMs.store(monotonicMs());
    arrivals.fetch_add(1);
  }

  // A session for the target's host under the core's proxy rule. A redirect to a host
  // that the rule treats otherwise (loopback or not) gets a session of its own.
  void openSession(const Url& target) {
    bool direct = isLoopbackHost(target.host);
    if (session && sessionDirect == direct) return;
    closeHandle(session);
    HINTERNET s = http::openSession(target, /*async=*/true);
    // Set before any other handle exists: the connect and request handles inherit it.
    const DWORD notifications =
        WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE;
    if (WinHttpSetStatusCallback(s, &onStatus, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      DWORD error = GetLastError();
      WinHttpCloseHandle(s);
      fail("cannot start a session for", target.origin, error);
    }
    session = own(s);
    sessionDirect = direct;
  }

  // The header phase: connect and send one GET to url, then follow redirects by hand, so
  // that each target is checked before we connect to it.
  void sendTo(std::string url, int redirects, int64_t limitMs, Done<Response> done) {
    Url a = parseUrl(url);
    origin = a.origin;
    closeHandle(request);
    closeHandle(connect);
    openSession(a);
    connect = own(WinHttpConnect(session, a.host.c_str(), a.port, 0));
    if (!connect) fail("cannot connect to", a.origin, GetLastError());
    request = own(openGet(connect, a));
    setTimeouts(request, std::max(limitMs, kLongestChunkLimitMs));
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    issue(
        "cannot send the request to",
        [&] { return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context); },
        [this, url, redirects, limitMs, done](const Event& e) {
          guarded(done, [&] {
            if (e.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) fail("cannot send the request to", origin, e.error);
            issue(
                "no response from", [&] { return WinHttpReceiveResponse(request, nullptr); },
                [this, url, redirects, limitMs, done](const Event& e) {
                  guarded(done, [&] {
                    if (e.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) fail("no response from", origin, e.error);
                    headersArrived(url, redirects, limitMs, done);
                  });
                });
          });
        });
  }

  void headersArrived(const std::string& url, int redirects, int64_t limitMs, const Done<Response>& done) {
    if (isRedirect(readStatus(request, origin))) {
      if (auto location = queryHeader(request, WINHTTP_QUERY_LOCATION)) {
        if (redirects == kMaxRedirects) throw HttpError("more than 5 redirects, the last from " + origin);
        std::string target = resolveLocation(url, utf::narrow(*location));
        try {
          parseUrl(target);
        } catch (const HttpError& e) {
          throw HttpError("redirect from " + origin + " refused: " + e.what());
        }
        sendTo(std::move(target), redirects + 1, limitMs, done);
        return;
      }
    }
    Outcome<Response> out;
    out.value = readResponse(request, origin);
    done(std::move(out));
  }

  // The next piece of the body, read straight into a fresh buffer that then goes to the
  // caller; empty at its end.
  void readChunk(Done<Bytes> done) {
    buffer.resize(readBytes);  // uninitialised: WinHTTP overwrites it
    readStartedMs = monotonicMs();
    issue(
        "the body broke off from",
        [&] { return WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr); },
        [this, done](const Event& e) {
          guarded(done, [&] {
            if (e.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) fail("the body broke off from", origin, e.error);
            const int64_t tookMs = monotonicMs() - readStartedMs;
            if (e.bytes >= buffer.size() && tookMs < kQuickReadMs) readBytes = std::min(readBytes * 2, kMaxReadBytes);
            else if (tookMs > kSlowReadMs) readBytes = std::max(readBytes / 2, kMinReadBytes);
            buffer.resize(std::min<size_t>(e.bytes, buffer.size()));
            Outcome<Bytes> out;
            out.value = std::exchange(buffer, {});
            done(std::move(out));
          });
        });
  }

  // Runs a step; what it throws ends the call with that error.
  template <class T, class F>
  static void guarded(const Done<T>& done, F&& step) {
    try {
      step();
    } catch (...) {
      Outcome<T> out;
      out.error = std::current_exception();
      done(std::move(out));
    }
  }
};

}  // namespace detail

namespace {

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* c = reinterpret_cast<detail::Connection*>(context);
  if (!c) return;
  Event e{status};
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      c->handleClosed();
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      c->arrived();
      return;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      e.bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      e.error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default:
      return;
  }
  c->complete(e);
}

// Starts a call on the connection and watches it with the connection's time limit.
// Whichever comes first settles the call; an expiry closes the connection, after which
// no completion reaches the loop.
template <class T>
Task<T> runLimited(std::shared_ptr<detail::Connection> conn, std::function<void(Done<T>)> start, int64_t limitMs,
                   bool arrivalsCount, std::string timeoutText) {
  struct Race {
    bool settled = false;
    bool starting = true;
    std::function<void(Outcome<T>)> resolve;
    void settle(Outcome<T> o) {
      if (settled) return;
      settled = true;
      auto r = std::move(resolve);
      r(std::move(o));  // resumes the caller; nothing here is touched afterwards
    }
  };
  auto race = std::make_shared<Race>();
  Loop& l = loop();
  // Named locals rather than temporaries inside the co_await expressions: GCC 12 may
  // destroy such temporaries twice (GCC bug 100611 and its relatives).
  Completion<Outcome<T>> settled([&](typename Completion<Outcome<T>>::Resolve resolve) {
    race->resolve = std::move(resolve);
    conn->startWatch(limitMs, arrivalsCount, [race, conn] {
      if (race->settled) return;
      conn->close();
      Outcome<T> o;
      o.timedOut = true;
      race->settle(std::move(o));
    });
    Done<T> done = [race, conn, &l](Outcome<T> o) {
      if (race->settled) return;
      conn->unwatch();
      if (race->starting) {  // not inside the suspension that is still being set up
        l.post([race, o = std::move(o)]() mutable { race->settle(std::move(o)); });
        return;
      }
      race->settle(std::move(o));
    };
    // A close() by the client's owner ends the call too (a time limit has settled it first).
    conn->abandon = [race, &l] {
      if (race->settled) return;
      Outcome<T> o;
      o.error = std::make_exception_ptr(HttpError("the request was closed"));
      l.post([race, o = std::move(o)]() mutable { race->settle(std::move(o)); });
    };
    detail::Connection::guarded(done, [&] { start(done); });
    race->starting = false;
  });
  Outcome<T> outcome = co_await settled;
  if (outcome.timedOut) throw TimeoutError(timeoutText);
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(outcome.value);
}

}  // namespace

void requireHttpsUrl(const std::string& url) { parseUrl(url, Schemes::HttpsOnly); }

int openConnections() { return g_connections.load(); }

Client::Client() : conn_(std::make_shared<detail::Connection>()) {}

Client::~Client() { close(); }

void Client::close() {
  if (conn_->loop) conn_->close();
  else conn_->closed = true;  // never used: nothing to end
}

Task<Response> Client::get(std::string url, int64_t headerLimitMs) {
  Url first = parseUrl(url);  // a bad address fails here, before any connection
  if (conn_->closed || conn_->session) throw HttpError("one request per client");
  conn_->loop = &loop();
  auto conn = conn_;
  std::function<void(Done<Response>)> start = [conn, url, headerLimitMs](Done<Response> done) {
    conn->sendTo(url, 0, headerLimitMs, std::move(done));
  };
  std::string timeoutText =
      "no response headers from " + first.origin + " within " + std::to_string(headerLimitMs / 1000) + " s";
  // The header limit covers every redirect: nothing that arrives meanwhile extends it.
  Task<Response> call =
      runLimited<Response>(conn, std::move(start), headerLimitMs, /*arrivalsCount=*/false, std::move(timeoutText));
  Response response = co_await call;
  co_return response;
}

Task<std::optional<Bytes>> Client::read(int64_t chunkLimitMs) {
  if (chunkLimitMs > kLongestChunkLimitMs)
    throw std::invalid_argument("a chunk limit longer than WinHTTP's own receive timeout");
  if (conn_->closed || !conn_->request) throw HttpError("the request was closed");
  auto conn = conn_;
  std::function<void(Done<Bytes>)> start = [conn](Done<Bytes> done) { conn->readChunk(std::move(done)); };
  std::string timeoutText = "no data for " + std::to_string(chunkLimitMs / 1000) + " s";
  Task<Bytes> call = runLimited<Bytes>(conn, std::move(start), chunkLimitMs, /*arrivalsCount=*/true, std::move(timeoutText));
  Bytes chunk = co_await call;
  if (chunk.empty()) co_return std::nullopt;
  co_return std::move(chunk);
}

}  // namespace qv::http
