// The runner's hands inside the world's prefix.
//   sandboxctl run          starts the launcher named in world.ini [launch] with
//                           its exact command line, waits up to the limit, and
//                           writes records\result.json.
//   sandboxctl start EXE    starts a program of the world and returns at once.
//   sandboxctl prompts      answers the message boxes of the world as
//                           [prompts] says, recording each in prompts.jsonl.
//   sandboxctl ui           waits for the launcher's main window and does what
//                           [ui] says ("menuAbout", "altSlash"), as a user's
//                           keys would; records ui.jsonl.
//   sandboxctl hold-mutex N holds the named mutex (another launcher running)
//                           until it is killed; writes records\mutex-held.
#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"

namespace {

struct Launched {
  HANDLE process = nullptr;
  DWORD processId = 0;
  LONGLONG startTicks = 0;
  long long startUnixMs = 0;
  LONGLONG endTicks = 0;
  bool timedOut = false;
  DWORD exitCode = 0;
};

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

bool Start(const std::wstring& exe, const std::wstring& arguments, Launched& launched) {
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  std::wstring folder = exe.substr(0, exe.rfind(L'\\') + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  launched.startTicks = Now();
  launched.startUnixMs = sandbox::UnixMs();
  if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process))
    return false;
  CloseHandle(process.hThread);
  launched.process = process.hProcess;
  launched.processId = process.dwProcessId;
  return true;
}

// Waits for every launcher until the common deadline; ends those still running then.
void WaitAll(std::vector<Launched>& all, LONGLONG deadline, LONGLONG frequency) {
  for (Launched& launched : all) {
    LONGLONG left = (deadline - Now()) * 1000 / frequency;
    DWORD waitMs = left > 0 ? static_cast<DWORD>(left) : 0;
    launched.timedOut = WaitForSingleObject(launched.process, waitMs) == WAIT_TIMEOUT;
    if (launched.timedOut) {
      TerminateProcess(launched.process, 0xFFFF);
      WaitForSingleObject(launched.process, 5000);
    }
    GetExitCodeProcess(launched.process, &launched.exitCode);
    // The wait above returns late for all but the first; the exit time is the process's own.
    FILETIME created, exited, kernel, user;
    launched.endTicks = Now();
    if (GetProcessTimes(launched.process, &created, &exited, &kernel, &user)) {
      ULARGE_INTEGER c{{created.dwLowDateTime, created.dwHighDateTime}};
      ULARGE_INTEGER e{{exited.dwLowDateTime, exited.dwHighDateTime}};
      if (e.QuadPart > c.QuadPart)
        launched.endTicks = launched.startTicks +
                            static_cast<LONGLONG>((e.QuadPart - c.QuadPart) / 10000) * frequency / 1000;
    }
    CloseHandle(launched.process);
  }
}

std::string Describe(const Launched& launched, LONGLONG origin, LONGLONG frequency) {
  auto ms = [&](LONGLONG ticks) { return std::to_string((ticks - origin) * 1000 / frequency); };
  return "{\"processId\": " + std::to_string(launched.processId) + ", \"startUnixMs\": " +
         std::to_string(launched.startUnixMs) +
         ", \"exitCode\": " + std::to_string(launched.exitCode) + ", \"elapsedMs\": " +
         std::to_string((launched.endTicks - launched.startTicks) * 1000 / frequency) +
         ", \"timedOut\": " + (launched.timedOut ? "true" : "false") + ", \"startMs\": " +
         ms(launched.startTicks) + ", \"endMs\": " + ms(launched.endTicks) + "}";
}

int RunLauncher() {
  std::wstring exe = sandbox::WorldValue(L"launch", L"exe");
  DWORD limitMs = static_cast<DWORD>(_wtoi(sandbox::WorldValue(L"launch", L"limitMs",
                                                               L"180000").c_str()));
  int companions = _wtoi(sandbox::WorldValue(L"launch", L"companions", L"0").c_str());
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);

  // The launcher under test first, then the other launchers at once.
  std::vector<Launched> all(1 + static_cast<size_t>(companions));
  LONGLONG origin = Now();
  for (size_t i = 0; i < all.size(); ++i) {
    std::wstring key = i == 0 ? L"arguments" : L"arguments" + std::to_wstring(i);
    if (!Start(exe, sandbox::WorldValue(L"launch", key.c_str()), all[i])) {
      sandbox::AppendRecord(L"result.json", "{\"error\": \"CreateProcess failed: " +
                                                std::to_string(GetLastError()) + "\"}");
      return 1;
    }
  }
  WaitAll(all, origin + static_cast<LONGLONG>(limitMs) * frequency.QuadPart / 1000,
          frequency.QuadPart);
  sandbox::AppendRecord(L"result.json", Describe(all[0], origin, frequency.QuadPart));
  for (size_t i = 1; i < all.size(); ++i)
    sandbox::AppendRecord(L"companions.jsonl", Describe(all[i], origin, frequency.QuadPart));
  return 0;
}

std::wstring WindowText(HWND window) {
  wchar_t text[2048] = {};
  GetWindowTextW(window, text, 2048);
  return text;
}

std::string ButtonsOf(HWND box) {
  std::string list;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"Button") != 0) continue;
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&rect), 2);
    if (!list.empty()) list += ", ";
    list += "{\"id\": " + std::to_string(GetDlgCtrlID(child)) + ", \"text\": " +
            sandbox::Json(WindowText(child)) + ", \"visible\": " +
            (IsWindowVisible(child) ? "true" : "false") + ", \"rect\": [" +
            std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " +
            std::to_string(rect.right) + ", " + std::to_string(rect.bottom) + "]}";
  }
  return "[" + list + "]";
}

void Answer(HWND box, const std::wstring& answer) {
  if (answer == L"ok") {
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t className[32] = {};
      GetClassNameW(child, className, 32);
      if (lstrcmpiW(className, L"Button") == 0 && IsWindowVisible(child)) {
        PostMessageW(child, BM_CLICK, 0, 0);
        return;
      }
    }
  } else if (answer == L"cancel") {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDCANCEL)));
  } else if (answer == L"close") {
    PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (answer == L"escape") {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    HWND target = box;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info) && info.hwndFocus)
      target = info.hwndFocus;
    PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0000001);
  }
}

int AnswerPrompts() {
  int count = _wtoi(sandbox::WorldValue(L"prompts", L"count", L"0").c_str());
  std::vector<HWND> seen;
  int index = 0;
  for (;;) {
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
      if (!IsWindowVisible(box) ||
          std::find(seen.begin(), seen.end(), box) != seen.end())
        continue;
      seen.push_back(box);
      Sleep(150);  // the box settles: buttons adjusted, text in place
      ++index;
      std::wstring answer =
          index <= count
              ? sandbox::WorldValue(L"prompts", (L"answer" + std::to_wstring(index)).c_str(), L"none")
              : L"none";
      wchar_t text[4096] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 4096);
      sandbox::AppendRecord(L"prompts.jsonl",
                            "{\"caption\": " + sandbox::Json(WindowText(box)) + ", \"text\": " +
                                sandbox::Json(std::wstring(text)) + ", \"buttons\": " +
                                ButtonsOf(box) + ", \"answer\": " + sandbox::Json(answer) +
                                ", \"atMs\": " + std::to_string(sandbox::UnixMs()) + "}");
      Answer(box, answer);
    }
    Sleep(30);
  }
}

void Keys(std::initializer_list<std::pair<WORD, bool>> keys) {
  for (const auto& [key, down] : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
    Sleep(60);
  }
}

HWND WaitForWindow(const wchar_t* className, const wchar_t* title, DWORD limitMs, bool visible) {
  for (DWORD waited = 0; waited < limitMs; waited += 50) {
    HWND window = FindWindowW(className, title);
    if (window && (!visible || IsWindowVisible(window))) return window;
    Sleep(50);
  }
  return nullptr;
}

int DoUi() {
  int count = _wtoi(sandbox::WorldValue(L"ui", L"count", L"0").c_str());
  // The window exists as soon as the checks start; a shown one is visible soon after.
  HWND main = WaitForWindow(L"PENNANT", nullptr, 60000, false);
  bool visible = main && WaitForWindow(L"PENNANT", nullptr, 5000, true) != nullptr;
  sandbox::AppendRecord(L"ui.jsonl", "{\"action\": \"window\", \"exists\": " +
                                         std::string(main ? "true" : "false") + ", \"visible\": " +
                                         (visible ? "true" : "false") + ", \"title\": " +
                                         sandbox::Json(main ? WindowText(main) : L"") + "}");
  if (!visible) return 1;
  Sleep(300);
  for (int i = 1; i <= count; ++i) {
    std::wstring action = sandbox::WorldValue(L"ui", (L"action" + std::to_wstring(i)).c_str());
    SetForegroundWindow(main);
    Sleep(200);
    if (action == L"altSlash") {
      Keys({{VK_MENU, true}, {VK_OEM_2, true}, {VK_OEM_2, false}, {VK_MENU, false}});
    } else if (action == L"menuAbout") {
      Keys({{VK_MENU, true}, {'H', true}, {'H', false}, {VK_MENU, false}});
      Sleep(300);
      Keys({{'A', true}, {'A', false}});
    }
    // The About box opens; the prompt answerer records and closes it.
    HWND about = WaitForWindow(L"#32770", L"About Pennant", 10000, true);
    sandbox::AppendRecord(L"ui.jsonl", "{\"action\": " + sandbox::Json(action) +
                                           ", \"aboutOpened\": " + (about ? "true" : "false") +
                                           ", \"atMs\": " + std::to_string(sandbox::UnixMs()) + "}");
    for (int wait = 0; about && IsWindow(about) && wait < 200; ++wait) Sleep(50);
  }
  return 0;
}

int StartProgram(const std::wstring& exe) {
  // Tells the stand-in that the world started it, not the launcher.
  SetEnvironmentVariableW(L"SANDBOX_STARTED_BY_WORLD", L"1");
  Launched launched;
  if (!Start(exe, L"", launched)) return 1;
  CloseHandle(launched.process);
  return 0;
}

int HoldMutex(const wchar_t* name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (!mutex) return 1;
  sandbox::AppendRecord(L"mutex-held", "1");
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && wcscmp(argv[1], L"run") == 0) return RunLauncher();
  if (argc >= 3 && wcscmp(argv[1], L"hold-mutex") == 0) return HoldMutex(argv[2]);
  if (argc >= 3 && wcscmp(argv[1], L"start") == 0) return StartProgram(argv[2]);
  if (argc >= 2 && wcscmp(argv[1], L"prompts") == 0) return AnswerPrompts();
  if (argc >= 2 && wcscmp(argv[1], L"ui") == 0) return DoUi();
  return 2;
}
