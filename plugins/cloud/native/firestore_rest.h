// One document read over the document store's public REST API:
//   GET {endpoint}/v1/projects/{project}/databases/{database}/documents/{path}
// Production: https://firestore.googleapis.com with the API key in the header
// X-Goog-Api-Key (never in the URL, where it would end up in error texts and proxy
// logs). A local emulator (FIRESTORE_EMULATOR_HOST=host:port): plain http to that host
// with "Authorization: Bearer owner" and no API key.
//
// Everything here is synchronous and thread-agnostic; the bridge runs it on a worker.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "qv/coded_error.h"

namespace qv::cloud {

// A failed read, with the document store's error code ("unavailable",
// "permission-denied", ...). The message never holds the API key. The bridge's method
// table answers one that escapes a method with its code and message.
using ReadError = CodedError;

struct Endpoint {
  bool secure = true;       // https, certificate and host name verified
  std::string host;
  uint16_t port = 443;
  bool emulator = false;    // Bearer owner instead of the API key
};

Endpoint productionEndpoint();
// The endpoint named by FIRESTORE_EMULATOR_HOST's value ("host:port", "[::1]:port"; a
// missing port is the emulator's usual 8080). nullopt for an empty value; ReadError
// "invalid-argument" for one that cannot be read.
std::optional<Endpoint> emulatorEndpoint(const std::string& value);

// The request path of a document. `documentPath` is "collection/document[/...]": an even
// number of non-empty segments. ReadError "invalid-argument" otherwise. Every segment is
// percent-encoded.
std::string documentRequestPath(const std::string& projectId, const std::string& databaseId,
                                const std::string& documentPath);

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

// One GET through the shared WinHTTP core (qv/http_core.h: its proxy, TLS and error
// rules), given up after timeoutMs in all (each phase gets the time that remains).
// Redirects are not followed (they would carry the key header elsewhere). ReadError
// "unavailable" when no answer arrives, "resource-exhausted" for an answer over 4 MiB.
HttpAnswer httpGet(const Endpoint& endpoint, const std::string& path, const std::string& apiKey, int timeoutMs);

// The snapshot for the app side: {"exists": bool, "fields": {name: value}}, each value
// exactly as the REST API encodes it ({"stringValue": "1.2.0"}, {"nullValue": null},
// {"integerValue": "3"}, ...). 404 is a document that does not exist; any other status
// but 200 is a ReadError with the store's code. `secret` is removed from every message.
nlohmann::json interpretAnswer(const HttpAnswer& answer, const std::string& secret);

}  // namespace qv::cloud
