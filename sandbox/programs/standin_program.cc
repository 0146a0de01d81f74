// Stand-ins for the programs around the launcher, one source for all: what
// each does follows from its own file name.
//   parley.exe         records its start, starts parleyapp.exe from its folder
//                      when that is not running, and opens a TCP endpoint on
//                      127.0.0.1 once "logged in" (world [parley] loggedIn,
//                      loginAfterSeconds); it publishes the endpoint for the
//                      stand-in iphlpapi. Runs until the world ends.
//   parleyapp.exe      records its start and runs until the world ends.
//   wardexsoftmgr.exe  records its start and arguments, and ends.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "sandbox/common/sandbox_world.h"

namespace {

std::wstring OwnPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::wstring FileName(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

void RecordStart(const wchar_t* commandLine) {
  DWORD self = GetCurrentProcessId(), parentId = 0;
  std::wstring parentName;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (int pass = 0; pass < 2; ++pass)
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
      if (pass == 0 && entry.th32ProcessID == self) parentId = entry.th32ParentProcessID;
      if (pass == 1 && entry.th32ProcessID == parentId) parentName = entry.szExeFile;
    }
  CloseHandle(snapshot);
  wchar_t byWorld[4] = {};
  if (GetEnvironmentVariableW(L"SANDBOX_STARTED_BY_WORLD", byWorld, 4)) {
    parentName = L"(world)";
    SetEnvironmentVariableW(L"SANDBOX_STARTED_BY_WORLD", nullptr);  // not for our children
  }
  // How the starter asked this program to show itself, as the program sees
  // it: null when it asked nothing (a zeroed STARTUPINFO).
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  const std::string show = (startup.dwFlags & STARTF_USESHOWWINDOW)
                               ? std::to_string(startup.wShowWindow) : "null";
  sandbox::AppendRecord(
      L"started.jsonl",
      "{\"program\": " + sandbox::Json(FileName(OwnPath())) + ", \"show\": " + show +
          ", \"path\": " +
          sandbox::Json(OwnPath()) + ", \"arguments\": " + sandbox::Json(commandLine) +
          ", \"processId\": " + std::to_string(self) + ", \"parentId\": " +
          std::to_string(parentId) + ", \"parent\": " + sandbox::Json(parentName) +
          ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
}

bool Running(const std::wstring& path) {
  bool found = false;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry))
    found = lstrcmpiW(entry.szExeFile, FileName(path).c_str()) == 0;
  CloseHandle(snapshot);
  return found;
}

void StartProgram(const std::wstring& path) {
  std::wstring commandLine = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

// The logged-in Parley's endpoint, published for the stand-in iphlpapi.
void OpenEndpoint() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0)
    return;
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  sandbox::AppendRecord(L"endpoints.txt", std::to_string(GetCurrentProcessId()) + " " +
                                              std::to_string(ntohs(address.sin_port)));
  sandbox::AppendRecord(L"logins.jsonl", "{\"processId\": " + std::to_string(GetCurrentProcessId()) +
                                             ", \"port\": " + std::to_string(ntohs(address.sin_port)) +
                                             ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
}

int RunParley() {
  std::wstring folder = OwnPath().substr(0, OwnPath().rfind(L'\\') + 1);
  if (sandbox::WorldValue(L"parley", L"miniAppProcess", L"true") == L"true" &&
      !Running(folder + L"parleyapp.exe"))
    StartProgram(folder + L"parleyapp.exe");
  if (sandbox::WorldValue(L"parley", L"loggedIn") == L"true") {
    OpenEndpoint();
  } else {
    std::wstring after = sandbox::WorldValue(L"parley", L"loginAfterSeconds");
    if (!after.empty()) {
      Sleep(static_cast<DWORD>(_wtof(after.c_str()) * 1000));
      OpenEndpoint();
    }
  }
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
  RecordStart(commandLine);
  std::wstring name = FileName(OwnPath());
  if (lstrcmpiW(name.c_str(), L"parley.exe") == 0) return RunParley();
  if (lstrcmpiW(name.c_str(), L"parleyapp.exe") == 0) Sleep(INFINITE);
  return 0;
}
