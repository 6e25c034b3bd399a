// The local HTTPS test server as the Windows test programs see it. Temporary folders and
// file helpers for download and install tests are in the fixture library (qv/test/*.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// The running test server's two ports: the first presents a certificate for the name
// localhost signed by the test CA that the prefix trusts, the second a self-signed one.
// Throws std::runtime_error when the port file is missing (the fixture did not run).
int httpsServerPort();
int untrustedServerPort();
// "https://localhost:<port>": the address that passes every certificate check.
std::string httpsServer();

// Writes bytes to the server's docroot, served at httpsServer() + "/file/" + name.
void publishFile(const std::string& name, const std::vector<uint8_t>& bytes);

// A TCP listener on 127.0.0.1 (a free port) that tells whether anything connected to it:
// the proof that a refused address was never contacted.
class ConnectionProbe {
 public:
  ConnectionProbe();
  ~ConnectionProbe();
  ConnectionProbe(const ConnectionProbe&) = delete;
  ConnectionProbe& operator=(const ConnectionProbe&) = delete;
  int port() const { return port_; }
  bool connected() const;  // a connection is waiting to be accepted

 private:
  uintptr_t socket_;
  int port_ = 0;
};

}  // namespace qv::test
