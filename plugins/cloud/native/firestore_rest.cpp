/*
 * Builds and checks a single document read over the store's REST API, then turns the HTTP answer
 * into the snapshot the bridge sends back. Callers go in order: emulatorEndpoint or
 * productionEndpoint picks where to send the request, documentRequestPath makes its path, httpGet
 * fetches the status and body, and interpretAnswer maps them to {"exists", "fields"} or throws a
 * ReadError. The functions share no state, so each call stands alone. The API key goes only into a
 * header, and scrub removes it from every error text that holds the store's own message.
 */
#include "firestore_rest.h"

#include <cctype>
#include <vector>

#include "qv/http_core.h"

namespace qv::cloud {
namespace {

using nlohmann::json;

// Bounds the buffered body so a runaway answer cannot grow memory without limit; httpGet checks it
// before each append.
constexpr size_t kMaxBody = 4 << 20;  // a document is at most 1 MiB; its JSON a few times that

// Keeps the RFC 3986 unreserved characters plus '(' and ')', so "(default)" stays as written in
// the path, as the tests expect. Every other byte becomes %XX, so a '/' inside a segment cannot
// split it.
std::string percentEncode(const std::string& segment) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '(' || c == ')') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble, then the low one. For example, a space (0x20) becomes "%20".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// An empty secret would match at every position, so it returns the text unchanged.
std::string scrub(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "[hidden]");
  return text;
}

// The document store's code for an HTTP status, as its clients name them.
std::string codeForStatus(unsigned status) {
  // Used only when the error body names no known status. This is why a 500 with an HTML body gives
  // "internal", while a 502 or 302 gives "unknown".
  switch (status) {
    case 400: return "invalid-argument";
    case 401: return "unauthenticated";
    case 403: return "permission-denied";
    case 409: return "aborted";
    case 412: return "failed-precondition";
    case 429: return "resource-exhausted";
    case 499: return "cancelled";
    case 500: return "internal";
    case 501: return "unimplemented";
    case 503: return "unavailable";
    case 504: return "deadline-exceeded";
    default: return "unknown";
  }
}

// "PERMISSION_DENIED" -> "permission-denied"; empty for anything that is not such a name.
std::string codeForStatusName(const std::string& name) {
  // Only these exact names are accepted; any other value of error.status falls back to the HTTP
  // status code.
  static const char* known[] = {"CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED", "NOT_FOUND",
                                "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED",
                                "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE", "UNIMPLEMENTED", "INTERNAL",
                                "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED"};
  for (const char* k : known) {
    if (name != k) continue;
    std::string code;
    for (char c : name) code += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return code;
  }
  return {};
}

}  // namespace

Endpoint productionEndpoint() { return Endpoint{true, "firestore.googleapis.com", 443, false}; }

std::optional<Endpoint> emulatorEndpoint(const std::string& value) {
  // An empty value means no emulator, and the caller then uses production.
  if (value.empty()) return std::nullopt;
  std::string host = value, port;
  // For example, "[::1]:9099" has close=4, so host is "::1", the character after the bracket is
  // ':', and port is "9099". A value with no closing bracket, such as "[::1", is refused.
  if (value.front() == '[') {  // [v6 address]:port
    size_t close = value.find(']');
    if (close == std::string::npos) throw ReadError("invalid-argument", "FIRESTORE_EMULATOR_HOST cannot be read");
    host = value.substr(1, close - 1);
    if (close + 1 < value.size()) {
      if (value[close + 1] != ':') throw ReadError("invalid-argument", "FIRESTORE_EMULATOR_HOST cannot be read");
      port = value.substr(close + 2);
    }
  } else if (size_t colon = value.rfind(':'); colon != std::string::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  unsigned long number = 8080;
  if (!port.empty()) {
    // Allowing at most five digits keeps stoul from overflowing. Values up to 99999 are then
    // range-checked below.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      throw ReadError("invalid-argument", "FIRESTORE_EMULATOR_HOST has no valid port");
    number = std::stoul(port);
  }
  // Rejects ":8080" (empty host) and port 0 or any port above 65535.
  if (host.empty() || number == 0 || number > 65535)
    throw ReadError("invalid-argument", "FIRESTORE_EMULATOR_HOST cannot be read");
  return Endpoint{false, host, static_cast<uint16_t>(number), true};
}

std::string documentRequestPath(const std::string& projectId, const std::string& databaseId,
                                const std::string& documentPath) {
  if (projectId.empty()) throw ReadError("invalid-argument", "the app has no project id");
  if (databaseId.empty()) throw ReadError("invalid-argument", "no database id");
  std::vector<std::string> segments;
  size_t start = 0;
  // Splits on every '/', so a leading, trailing or doubled slash, or an empty path, produces an
  // empty segment that is refused below.
  for (;;) {
    size_t slash = documentPath.find('/', start);
    segments.push_back(documentPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const auto& s : segments)
    if (s.empty()) throw ReadError("invalid-argument", "invalid document path \"" + documentPath + "\"");
  // "app_config/desktop" has two segments and names a document; "app_config/desktop/x" has three
  // and names a collection.
  if (segments.size() % 2 != 0)
    throw ReadError("invalid-argument", "\"" + documentPath + "\" names a collection, not a document");
  std::string path = "/v1/projects/" + percentEncode(projectId) + "/databases/" + percentEncode(databaseId) + "/documents";
  for (const auto& s : segments) path += "/" + percentEncode(s);
  return path;
}

HttpAnswer httpGet(const Endpoint& endpoint, const std::string& path, const std::string& apiKey, int timeoutMs) {
  http::BlockingGet get;
  // A host that contains ':' is an IPv6 address and needs brackets in the URL.
  std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  get.url = (endpoint.secure ? "https://" : "http://") + host + ":" + std::to_string(endpoint.port) + path;
  // A secure endpoint refuses plain http.
  get.schemes = endpoint.secure ? http::Schemes::HttpsOnly : http::Schemes::HttpOrHttps;
  get.limitMs = timeoutMs;
  get.headers = {{"Accept", "application/json"}};
  // The emulator accepts this fixed token. Production gets the key in a header, never in the URL.
  if (endpoint.emulator) get.headers.emplace_back("Authorization", "Bearer owner");
  else get.headers.emplace_back("X-Goog-Api-Key", apiKey);
  HttpAnswer answer;
  try {
    http::Response head = http::getBlocking(get, [&](std::string_view piece) {
      // The size is checked before appending, so the body never exceeds kMaxBody.
      if (answer.body.size() + piece.size() > kMaxBody)
        throw ReadError("resource-exhausted", "the document store's answer is too large");
      answer.body.append(piece);
    });
    // Set only after the whole body has arrived.
    answer.status = static_cast<unsigned>(head.status);
  } catch (const http::HttpError& e) {
    // Its text names the host and port only, never the path or a header.
    throw ReadError("unavailable", std::string("the document store cannot be reached: ") + e.what());
  }
  return answer;
}

json interpretAnswer(const HttpAnswer& answer, const std::string& secret) {
  // 404 is decided before parsing, so its body is never read.
  if (answer.status == 404) return {{"exists", false}, {"fields", json::object()}};
  // With exceptions off, text that is not JSON parses to a discarded value that is not an object,
  // so it reaches the checks below without throwing.
  json body = json::parse(answer.body, nullptr, false);
  if (answer.status != 200) {
    std::string code, detail;
    if (body.is_object() && body.contains("error") && body["error"].is_object()) {
      const json& error = body["error"];
      if (error.contains("status") && error["status"].is_string()) code = codeForStatusName(error["status"].get<std::string>());
      if (error.contains("message") && error["message"].is_string()) detail = error["message"].get<std::string>();
    }
    if (code.empty()) code = codeForStatus(answer.status);
    // Long service texts are cut to 300 characters plus "...".
    if (detail.size() > 300) detail = detail.substr(0, 300) + "...";
    std::string message = "the document store answered HTTP " + std::to_string(answer.status);
    if (!detail.empty()) message += ": " + detail;
    // The scrub covers the service's own message, which may quote the key, as in the 400 "API key
    // not valid" case.
    throw ReadError(code, scrub(message, secret));
  }
  if (!body.is_object()) throw ReadError("internal", "the document store's answer is not a document");
  json fields = json::object();
  // A document with no "fields" member exists and has an empty map.
  if (auto it = body.find("fields"); it != body.end()) {
    if (!it->is_object()) throw ReadError("internal", "the document's fields are not a map");
    for (const auto& [name, value] : it->items())
      if (!value.is_object()) throw ReadError("internal", "the field \"" + name + "\" has no type");
    fields = *it;
  }
  return {{"exists", true}, {"fields", fields}};
}

}  // namespace qv::cloud
