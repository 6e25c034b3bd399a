// Reference for the update benchmark (run by bench/update.sh, not a test): the plainest
// download WinHTTP allows, to set the launcher's download against. One synchronous
// request, WinHttpReadData into one 1 MiB buffer until the body ends, and, when an
// output file is named, each read written to it at once with WriteFile (the launcher
// also stores the package in a file as it arrives). No progress, no worker threads.
//
// Usage (under Wine): winhttp_read.exe <https address> [output file]
// Prints key=value lines: status, bytes, headers_s (request sent to headers received
// and the output file created), body_s (from then to the last byte written), total_s.
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

double seconds() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

int fail(const char* what) {
  std::fprintf(stderr, "winhttp_read: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: winhttp_read <https address> [output file]\n");
    return 2;
  }
  const double t0 = seconds();
  std::wstring url = argv[1];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256] = {};
  std::vector<wchar_t> path(url.size() + 1);
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = static_cast<DWORD>(path.size());
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return fail("WinHttpCrackUrl");

  HINTERNET session = WinHttpOpen(L"winhttp_read", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return fail("WinHttpOpen");
  HINTERNET connection = WinHttpConnect(session, host, parts.nPort, 0);
  if (!connection) return fail("WinHttpConnect");
  const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.data(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, secure);
  if (!request) return fail("WinHttpOpenRequest");
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return fail("WinHttpSendRequest");
  if (!WinHttpReceiveResponse(request, nullptr)) return fail("WinHttpReceiveResponse");
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail("WinHttpQueryHeaders");

  HANDLE out = INVALID_HANDLE_VALUE;
  if (argc == 3) {
    out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return fail("CreateFileW");
  }
  const double headers = seconds();

  std::vector<char> buffer(1 << 20);
  unsigned long long total = 0;
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read))
      return fail("WinHttpReadData");
    if (read == 0) break;
    total += read;
    if (out != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      if (!WriteFile(out, buffer.data(), read, &written, nullptr) || written != read) return fail("WriteFile");
    }
  }
  const double body = seconds();
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  std::printf("status=%lu\nbytes=%llu\nheaders_s=%.4f\nbody_s=%.4f\ntotal_s=%.4f\n", status, total, headers - t0,
              body - headers, seconds() - t0);
  return status == 200 ? 0 : 1;
}
