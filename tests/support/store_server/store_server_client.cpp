/*
 * Implements the blocking StoreServer client. fromFixture finds the port, and put, remove,
 * requests and forgetRequests each build a /_control/ path from escaped project and document
 * segments and pass it to call. call opens a fresh WinHTTP session, connection and request for
 * every call, sends the JSON body, reads the whole answer and parses it. A missing server or a
 * non-200 answer throws std::runtime_error, and the port is the only state kept between calls.
 */
#include "qv/store_server.h"

#include <windows.h>
#include <winhttp.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace qv::test {
namespace {

// Lets unique_ptr close WinHTTP handles; in call, locals are destroyed in reverse order, so the
// request closes before the connection and the connection before the session.
struct Closer {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, Closer>;

// Copies each byte into one wide character, so only ASCII text comes through unchanged; escape's
// output is always ASCII.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII paths

// Percent-encodes every byte except letters, digits and - _ . / ( ); for example "a b" becomes
// "a%20b". Slashes are kept, so a docPath keeps its segments, and buf holds "%XX" plus the
// terminator.
std::string escape(const std::string& segment) {
  std::string out;
  for (unsigned char c : segment) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '(' || c == ')') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

StoreServer StoreServer::fromFixture() {
  // The built-in file name is used unless the variable is set and fits the buffer; a longer value
  // makes n the needed size, and it is ignored.
  std::string file = QV_STORE_SERVER_PORT_FILE;
  char env[1024];
  DWORD n = GetEnvironmentVariableA("QV_STORE_SERVER_PORT_FILE", env, sizeof env);
  if (n > 0 && n < sizeof env) file = env;
  std::ifstream in(file);
  unsigned port = 0;
  // An unreadable file, 0 or a value above 65535 all mean no running fixture.
  if (!(in >> port) || port == 0 || port > 65535)
    throw std::runtime_error("no document-store test server (fixture store_server): cannot read " + file);
  return StoreServer(static_cast<uint16_t>(port));
}

std::string StoreServer::emulatorHost() const { return "127.0.0.1:" + std::to_string(port_); }

nlohmann::json StoreServer::call(const wchar_t* verb, const std::string& path, const std::string& body) {
  Handle session(WinHttpOpen(L"quorvi-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) throw std::runtime_error("WinHttpOpen failed");
  // Five seconds each for resolving, connecting, sending and receiving.
  WinHttpSetTimeouts(session.get(), 5000, 5000, 5000, 5000);
  Handle connection(WinHttpConnect(session.get(), L"127.0.0.1", port_, 0));
  if (!connection) throw std::runtime_error("WinHttpConnect failed");
  Handle request(WinHttpOpenRequest(connection.get(), verb, widen(path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!request) throw std::runtime_error("WinHttpOpenRequest failed");
  const wchar_t* headers = L"Content-Type: application/json\r\n";
  // A header length of -1 means the header string is null-terminated; the body goes in whole as
  // the request's optional data.
  if (!WinHttpSendRequest(request.get(), headers, static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr))
    throw std::runtime_error("the document-store test server does not answer (error " + std::to_string(GetLastError()) + ")");
  DWORD status = 0, size = sizeof(status);
  // If this query fails, status stays 0 and the answer is refused below.
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  std::string answer;
  for (;;) {
    DWORD available = 0, read = 0;
    // Reads until no data is left; the second resize trims a short read.
    if (!WinHttpQueryDataAvailable(request.get(), &available) || available == 0) break;
    size_t at = answer.size();
    answer.resize(at + available);
    WinHttpReadData(request.get(), answer.data() + at, available, &read);
    answer.resize(at + read);
  }
  if (status != 200) throw std::runtime_error("the document-store test server refused " + path + ": " + answer);
  // A 200 answer that is empty or not JSON makes parse throw.
  return nlohmann::json::parse(answer);
}

void StoreServer::put(const std::string& project, const std::string& docPath, const nlohmann::json& scenario) {
  call(L"PUT", "/_control/documents/" + escape(project) + "/" + escape(docPath), scenario.dump());
}

void StoreServer::remove(const std::string& project, const std::string& docPath) {
  call(L"DELETE", "/_control/documents/" + escape(project) + "/" + escape(docPath));
}

nlohmann::json StoreServer::requests(const std::string& project) {
  return call(L"GET", "/_control/requests/" + escape(project));
}

void StoreServer::forgetRequests(const std::string& project) {
  call(L"DELETE", "/_control/requests/" + escape(project));
}

}  // namespace qv::test
