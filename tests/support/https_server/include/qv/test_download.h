// The local HTTPS test server as the Windows test programs see it, and small fixtures for
// download and install tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv::testpkg {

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

// A fresh folder under the temporary folder, removed with everything below it at the
// end. Paths are UTF-8 with backslashes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Small synchronous file helpers for arranging and checking folders (UTF-8 paths).
void writeTextFile(const std::string& path, const std::string& content);  // creates parents
std::string readTextFile(const std::string& path);                         // throws when missing
bool fileExists(const std::string& path);
bool folderExists(const std::string& path);
// Relative paths of all files and folders below root ("a\b.txt", folders end with "\"), sorted.
std::vector<std::string> listTree(const std::string& root);

}  // namespace qv::testpkg
