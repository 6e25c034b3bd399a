// tasklist [/NH] [/FI "IMAGENAME eq|ne <name>"]
//
// Prints the running processes in tasklist's table form, one line a process, names
// compared without regard to case. With no match it prints tasklist's INFO line. Test
// hooks, read from the environment:
//   QV_TASKLIST_LOG=<file>       appends "start <pid>", "snap <pid>" (the snapshot is taken)
//                                and "end <pid>" lines to the file
//   QV_TASKLIST_DELAY_MS=<n>     waits n ms between taking the snapshot and printing it
//   QV_TASKLIST_HOLD=<file>      after the snapshot, waits until the file exists (a
//                                tasklist that hangs until the test lets it go)
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "qv/utf.h"

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

void log(const char* what) {
  std::wstring file = env(L"QV_TASKLIST_LOG");
  if (file.empty()) return;
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  char line[64];
  int n = std::snprintf(line, sizeof line, "%s %lu\n", what, GetCurrentProcessId());
  DWORD written = 0;
  WriteFile(h, line, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(h);
}

bool sameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

void out(const std::string& s) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
}

struct Row {
  std::wstring name;
  DWORD pid;
  DWORD session;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  log("start");
  bool header = true;
  bool haveFilter = false, equal = true;
  std::wstring wanted;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (sameText(a, L"/NH")) {
      header = false;
    } else if (sameText(a, L"/FI") && i + 1 < argc) {
      std::wstring filter = argv[++i];
      wchar_t field[64] = {}, op[8] = {};
      int used = 0;
      if (std::swscanf(filter.c_str(), L" %63ls %7ls %n", field, op, &used) < 2 || !sameText(field, L"IMAGENAME") ||
          !(sameText(op, L"eq") || sameText(op, L"ne"))) {
        out("ERROR: The search filter cannot be recognized.\r\n");
        log("end");
        return 1;
      }
      haveFilter = true;
      equal = sameText(op, L"eq");
      wanted = filter.substr(used);
    } else {
      out("ERROR: Invalid argument/option.\r\n");
      log("end");
      return 1;
    }
  }

  std::vector<Row> rows;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
      if (haveFilter && sameText(e.szExeFile, wanted) != equal) continue;
      DWORD session = 0;
      ProcessIdToSessionId(e.th32ProcessID, &session);
      rows.push_back({e.szExeFile, e.th32ProcessID, session});
    }
    CloseHandle(snap);
  }

  log("snap");
  if (DWORD delay = static_cast<DWORD>(_wtoi(env(L"QV_TASKLIST_DELAY_MS").c_str()))) Sleep(delay);
  if (std::wstring hold = env(L"QV_TASKLIST_HOLD"); !hold.empty())
    while (GetFileAttributesW(hold.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(10);

  if (rows.empty()) {
    out("INFO: No tasks are running which match the specified criteria.\r\n");
  } else {
    std::string text = "\r\n";
    if (header)
      text += "Image Name                     PID Session Name        Session#    Mem Usage\r\n"
              "========================= ======== ================ =========== ============\r\n";
    for (const auto& r : rows) {
      char line[512];
      // The memory column stays "N/A": reading another process's counters is the one
      // cross-process query this would make, and nothing reads the column.
      std::snprintf(line, sizeof line, "%-25s %8lu %-16s %11lu %12s\r\n", qv::utf::narrow(r.name).c_str(), r.pid,
                    r.session == 0 ? "Services" : "Console", r.session, "N/A");
      text += line;
    }
    out(text);
  }
  log("end");
  return 0;
}
