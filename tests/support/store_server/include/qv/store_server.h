// Test programs' handle on the local document-store stand-in (store_server.py), which
// the ctest fixture "store_server" starts. A test that uses it:
//   set_tests_properties(<test> PROPERTIES FIXTURES_REQUIRED store_server)
// and links qv_store_server_client. Each test keeps to a project id of its own (the
// server keeps documents and recorded requests per project), so tests may run in
// parallel. Calls block (plain WinHTTP to 127.0.0.1) and throw std::runtime_error.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace qv::test {

class StoreServer {
 public:
  // The server of the fixture: its port from <build>/store_server.port (or the file
  // named by QV_STORE_SERVER_PORT_FILE). Throws when the fixture has not run.
  static StoreServer fromFixture();
  explicit StoreServer(uint16_t port) : port_(port) {}

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the value for FIRESTORE_EMULATOR_HOST.
  std::string emulatorHost() const;

  // Scenarios (see store_server.py): what GET .../documents/<docPath> answers for project.
  void put(const std::string& project, const std::string& docPath, const nlohmann::json& scenario);
  void putDocument(const std::string& project, const std::string& docPath, const nlohmann::json& fields) {
    put(project, docPath, {{"fields", fields}});
  }
  void remove(const std::string& project, const std::string& docPath);

  // The REST requests for project so far: [{"method", "path", "headers": {...}}].
  nlohmann::json requests(const std::string& project);
  void forgetRequests(const std::string& project);

 private:
  nlohmann::json call(const wchar_t* verb, const std::string& path, const std::string& body = {});
  uint16_t port_;
};

}  // namespace qv::test
