#include "qv/test_download.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::testpkg {
namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The build folder as Wine shows the Linux file system: drive Z: is "/".
std::string buildDir() {
  std::string p = "Z:" QV_TEST_BUILD_DIR;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

}  // namespace

namespace {
int serverPort(int index) {
  std::ifstream in(std::filesystem::path(wide(buildDir() + "\\https_server.port")));
  int port = 0;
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
  std::filesystem::path dir(wide(buildDir() + "\\https_docroot"));
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / std::filesystem::path(wide(name)), std::ios::binary | std::ios::trunc);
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
  return ::select(0, &set, nullptr, nullptr, &zero) > 0;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  wchar_t tmp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, tmp);
  std::wstringstream name;
  name << tmp << L"qv-" << GetCurrentProcessId() << L"-" << GetTickCount64() << L"-" << counter++;
  std::filesystem::create_directories(name.str());
  path_ = utf8(name.str());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(wide(path_)), ec);
}

void writeTextFile(const std::string& path, const std::string& content) {
  std::filesystem::path p(wide(path));
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(wide(path)), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderExists(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> out;
  std::filesystem::path base(wide(root));
  if (!std::filesystem::is_directory(base)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
    std::wstring rel = std::filesystem::relative(e.path(), base).wstring();
    std::replace(rel.begin(), rel.end(), L'/', L'\\');
    if (e.is_directory()) rel += L'\\';
    out.push_back(utf8(rel));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qv::testpkg
