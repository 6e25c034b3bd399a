/*
 * Lets Windows test programs reach the local HTTPS test server through files in the build folder,
 * seen from Wine on drive Z:. Ports come from a port file, and published files go into the
 * server's docroot. ConnectionProbe holds a loopback listener whose waiting connections are polled
 * but never accepted.
 */
#include "qv/test_download.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "qv/utf.h"

namespace qv::test {
namespace {

// The build folder as Wine shows the Linux file system: drive Z: is "/".
std::string buildDir() {
  // The macro is a string literal joined to "Z:" at compile time; its forward slashes are then
  // turned into backslashes.
  std::string p = "Z:" QV_TEST_BUILD_DIR;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

}  // namespace

namespace {
int serverPort(int index) {
  std::ifstream in(std::filesystem::path(utf::widen(buildDir() + "\\https_server.port")));
  int port = 0;
  // The port file holds whitespace-separated ports; reading index + 1 of them yields the one at
  // that index, and a missing or non-positive value throws.
  for (int i = 0; i <= index; ++i)
    if (!(in >> port) || port <= 0)
      throw std::runtime_error("the HTTPS test server is not running (fixture https_server_start)");
  return port;
}
}  // namespace

int httpsServerPort() { return serverPort(0); }
int untrustedServerPort() { return serverPort(1); }
std::string httpsServer() { return "https://localhost:" + std::to_string(httpsServerPort()); }

void publishFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::path dir(utf::widen(buildDir() + "\\https_docroot"));
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / std::filesystem::path(utf::widen(name)), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot publish " + name);
}

ConnectionProbe::ConnectionProbe() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // The zeroed address leaves port 0, so the system picks a free port, which getsockname then
  // reads back.
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, 4) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot open the probe listener");
  socket_ = s;
  port_ = ntohs(addr.sin_port);
}

ConnectionProbe::~ConnectionProbe() {
  closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

bool ConnectionProbe::connected() const {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(socket_), &set);
  timeval zero{};
  // A zero timeout polls without blocking; a listener is readable while a connection waits, and
  // since none is ever accepted the answer stays true once set.
  return ::select(0, &set, nullptr, nullptr, &zero) > 0;
}

}  // namespace qv::test
