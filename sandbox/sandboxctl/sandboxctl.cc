// The runner's hands inside the world's prefix.
//   sandboxctl run [--kill-when PATTERN]
//                           starts the launcher named in world.ini [launch] with
//                           its exact command line, waits up to the limit, and
//                           writes records\result.json. With --kill-when, the
//                           launcher is killed once a path below its folder
//                           matches PATTERN (wildcards in any element).
//   sandboxctl start EXE    starts a program of the world and returns at once.
//   sandboxctl prompts      answers the message boxes of the world as
//                           [prompts] says, recording each in prompts.jsonl
//                           (seenAtMs: when it was first seen shown);
//                           "cover" leaves a box open under another window
//                           and records in covered.jsonl when it comes back.
//   sandboxctl ui           waits for the launcher's main window and does what
//                           [ui] says ("menuAbout", "altSlash"), as a user's
//                           keys would; records ui.jsonl.
//   sandboxctl make-shortcut NAME TARGET ARGS
//                           makes a desktop shortcut with the shell's link object.
//   sandboxctl read-shortcuts
//                           records every desktop shortcut in shortcuts.jsonl.
//   sandboxctl read-entry KEY
//                           records the values of a registry key (HKLM, below
//                           SOFTWARE) in registry.json, or null.
//   sandboxctl collect KEY  read-entry KEY, read-shortcuts and read-pending
//                           in one go.
//   sandboxctl hold-file PATH
//                           holds a file open without sharing until ended.
//   sandboxctl hold-mutex N holds the named mutex (another launcher running)
//                           until it is killed; writes records\mutex-held.
//   sandboxctl publish-switches HEX [COUNT]
//                           publishes the shared switch bitmap and its count.
//   sandboxctl other-windows CLASS...
//                           shows another program's top-level windows; mouse
//                           messages they get go to clicks.jsonl ("other").
//   sandboxctl ready [prompts] [table=DLL]
//                           checks the world before the launch (display, prompt
//                           answerer, Parley's endpoint in the table); ready.json.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <sddl.h>
#include <psapi.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"
#include "sandbox/sandboxctl/add_import.h"

namespace {

struct Launched {
  HANDLE process = nullptr;
  DWORD processId = 0;
  LONGLONG startTicks = 0;
  long long startAtMs = 0;
  LONGLONG endTicks = 0;
  bool timedOut = false;
  bool killed = false;
  DWORD exitCode = 0;
  bool ended = false;
  // Read from the live process; a launcher that ended before the first
  // reading has no figure (null), never 0.
  bool memoryMeasured = false;
  SIZE_T peakWorkingSet = 0;
  SIZE_T peakCommit = 0;
};

// How often the live launchers' memory counters are read.
constexpr DWORD kSampleMs = 10;

void SampleMemory(Launched& launched) {
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (!GetProcessMemoryInfo(launched.process, &memory, sizeof memory) ||
      (memory.PeakWorkingSetSize == 0 && memory.PeakPagefileUsage == 0))
    return;
  launched.memoryMeasured = true;
  if (memory.PeakWorkingSetSize > launched.peakWorkingSet)
    launched.peakWorkingSet = memory.PeakWorkingSetSize;
  if (memory.PeakPagefileUsage > launched.peakCommit) launched.peakCommit = memory.PeakPagefileUsage;
}

std::string MemoryFigure(const Launched& launched, SIZE_T bytes) {
  return launched.memoryMeasured ? std::to_string(bytes) : "null";
}

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The world's fault injector ([faults] library), added to the launcher's
// imports before it runs; its plan and record go to it in its environment.
// Empty, or why it could not be added.
std::string AddFaultInjector(HANDLE process, const std::wstring& exe) {
  const std::string library = sandbox::ToUtf8(sandbox::WorldValue(L"faults", L"library"));
  return sandbox::AddImport(process, exe, library.c_str(), "Attach");
}

bool WithFaults() { return !sandbox::WorldValue(L"faults", L"library").empty(); }

bool Start(const std::wstring& exe, const std::wstring& arguments, Launched& launched,
           bool injectFaults = false) {
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  std::wstring folder = exe.substr(0, exe.rfind(L'\\') + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  launched.startTicks = Now();
  launched.startAtMs = sandbox::ClockMs();
  if (injectFaults) {
    SetEnvironmentVariableW(L"SANDBOX_FAULTS", sandbox::WorldValue(L"faults", L"plan").c_str());
    SetEnvironmentVariableW(L"SANDBOX_FAULTS_RECORD",
                            (sandbox::RecordsFolder() + L"faults.jsonl").c_str());
  }
  const BOOL started = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                      injectFaults ? CREATE_SUSPENDED : 0, nullptr, folder.c_str(),
                                      &startup, &process);
  if (injectFaults) {
    SetEnvironmentVariableW(L"SANDBOX_FAULTS", nullptr);
    SetEnvironmentVariableW(L"SANDBOX_FAULTS_RECORD", nullptr);
  }
  if (!started) return false;
  if (injectFaults) {
    const std::string failed = AddFaultInjector(process.hProcess, exe);
    if (!failed.empty()) {
      sandbox::AppendRecord(L"faults-error.txt", failed);
      TerminateProcess(process.hProcess, 0xFA17);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return false;
    }
    ResumeThread(process.hThread);
  }
  CloseHandle(process.hThread);
  launched.process = process.hProcess;
  launched.processId = process.dwProcessId;
  return true;
}

// Whether a path below folder matches the pattern's elements from `element` on.
bool PathMatches(const std::wstring& folder, const std::vector<std::wstring>& elements,
                 size_t element) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + elements[element]).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool matched = false;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    matched = element + 1 == elements.size() ||
              ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
               PathMatches(folder + name + L"\\", elements, element + 1));
  } while (!matched && FindNextFileW(search, &found));
  FindClose(search);
  return matched;
}

std::vector<std::wstring> PatternElements(const std::wstring& pattern) {
  std::vector<std::wstring> elements;
  std::wstringstream stream(pattern);
  std::wstring element;
  while (std::getline(stream, element, L'\\'))
    if (!element.empty()) elements.push_back(element);
  return elements;
}

// Waits for every launcher until the common deadline, reading the memory of
// those still alive as it goes; ends those still running then. The first
// launcher is killed as soon as a path matches killWhen (below its folder).
void WaitAll(std::vector<Launched>& all, LONGLONG deadline, LONGLONG frequency,
             const std::wstring& folder, const std::vector<std::wstring>& killWhen) {
  for (;;) {
    std::vector<HANDLE> alive;
    if (!killWhen.empty() && !all[0].ended && !all[0].killed && PathMatches(folder, killWhen, 0)) {
      TerminateProcess(all[0].process, 0xDEAD);
      WaitForSingleObject(all[0].process, 5000);
      all[0].killed = true;
    }
    for (Launched& launched : all) {
      if (launched.ended) continue;
      SampleMemory(launched);
      if (WaitForSingleObject(launched.process, 0) == WAIT_OBJECT_0)
        launched.ended = true;
      else
        alive.push_back(launched.process);
    }
    if (alive.empty() || Now() >= deadline) break;
    // Any one ending wakes the loop; at most 64 handles are waited on, the rest are polled.
    WaitForMultipleObjects(static_cast<DWORD>(alive.size() < 64 ? alive.size() : 64), alive.data(),
                           FALSE, kSampleMs);
  }
  for (Launched& launched : all) {
    launched.timedOut = !launched.ended;
    if (launched.timedOut) {
      TerminateProcess(launched.process, 0xFFFF);
      WaitForSingleObject(launched.process, 5000);
    }
    GetExitCodeProcess(launched.process, &launched.exitCode);
    // The wait above returns late for all but the first; the exit time is the
    // process's own. It is a system time: its age now, on the system clock,
    // is taken from the monotonic now. (Anchored at the process's creation
    // time instead, the span from CreateProcess to the creation the system
    // records, long under emulation, was lost.)
    launched.endTicks = Now();
    FILETIME created, exited, kernel, user, wallNow;
    if (GetProcessTimes(launched.process, &created, &exited, &kernel, &user)) {
      GetSystemTimeAsFileTime(&wallNow);
      ULARGE_INTEGER e{{exited.dwLowDateTime, exited.dwHighDateTime}};
      ULARGE_INTEGER n{{wallNow.dwLowDateTime, wallNow.dwHighDateTime}};
      if (e.QuadPart != 0 && n.QuadPart >= e.QuadPart) {
        const LONGLONG age = static_cast<LONGLONG>((n.QuadPart - e.QuadPart) / 10000) * frequency / 1000;
        launched.endTicks = std::max(launched.startTicks, launched.endTicks - age);
      }
    }
    CloseHandle(launched.process);
  }
}

std::string Describe(const Launched& launched, LONGLONG origin, LONGLONG frequency) {
  auto ms = [&](LONGLONG ticks) { return std::to_string((ticks - origin) * 1000 / frequency); };
  return "{\"processId\": " + std::to_string(launched.processId) + ", \"startAtMs\": " +
         std::to_string(launched.startAtMs) +
         ", \"exitCode\": " + std::to_string(launched.exitCode) + ", \"elapsedMs\": " +
         std::to_string((launched.endTicks - launched.startTicks) * 1000 / frequency) +
         ", \"timedOut\": " + (launched.timedOut ? "true" : "false") +
         ", \"killed\": " + (launched.killed ? "true" : "false") + ", \"startMs\": " +
         ms(launched.startTicks) + ", \"endMs\": " + ms(launched.endTicks) +
         ", \"peakWorkingSetBytes\": " + MemoryFigure(launched, launched.peakWorkingSet) +
         ", \"peakCommitBytes\": " + MemoryFigure(launched, launched.peakCommit) + "}";
}

int RunLauncher(const std::wstring& killWhen) {
  std::wstring exe = sandbox::WorldValue(L"launch", L"exe");
  DWORD limitMs = static_cast<DWORD>(_wtoi(sandbox::WorldValue(L"launch", L"limitMs",
                                                               L"180000").c_str()));
  int companions = _wtoi(sandbox::WorldValue(L"launch", L"companions", L"0").c_str());
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // That this helper ran at all, should it end without a result.
  sandbox::AppendRecord(L"run-started.jsonl",
                        "{\"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");

  // The launcher under test first, then the other launchers at once.
  std::vector<Launched> all(1 + static_cast<size_t>(companions));
  LONGLONG origin = Now();
  for (size_t i = 0; i < all.size(); ++i) {
    std::wstring key = i == 0 ? L"arguments" : L"arguments" + std::to_wstring(i);
    if (!Start(exe, sandbox::WorldValue(L"launch", key.c_str()), all[i], i == 0 && WithFaults())) {
      const DWORD error = GetLastError();
      const std::string why = sandbox::ReadRecord(L"faults-error.txt");
      sandbox::AppendRecord(L"result.json",
                            why.empty() ? "{\"error\": \"CreateProcess failed: " + std::to_string(error) + "\"}"
                                        : "{\"error\": \"the fault injector: " + why.substr(0, why.find('\n')) + "\"}");
      return 1;
    }
  }
  WaitAll(all, origin + static_cast<LONGLONG>(limitMs) * frequency.QuadPart / 1000,
          frequency.QuadPart, exe.substr(0, exe.rfind(L'\\') + 1), PatternElements(killWhen));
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

// A picture of a window as it is on the display, as a 32-bit bottom-up BMP.
void CaptureWindow(HWND window, const std::wstring& fileName) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);
    const DWORD imageBytes = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    BITMAPFILEHEADER header{};
    header.bfType = 0x4d42;
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageBytes;
    std::wstring path = sandbox::RecordsFolder() + fileName;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, &header, sizeof header, &written, nullptr);
      WriteFile(file, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr);
      WriteFile(file, bits, imageBytes, &written, nullptr);
      CloseHandle(file);
    }
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// Another program's window, put over a box the launcher leaves open (the
// answer "cover"): its thread records in covered.jsonl when the box is the
// foreground window again, and when the box goes.
struct CoveredBox {
  HWND box;
  int index;
};

std::string AtOrNull(long long atMs) { return atMs < 0 ? "null" : std::to_string(atMs); }

DWORD WINAPI CoverBox(void* parameter) {
  const CoveredBox covered = *static_cast<CoveredBox*>(parameter);
  delete static_cast<CoveredBox*>(parameter);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"PennantSandboxCover";
  RegisterClassW(&windowClass);  // once per process; later calls fail harmlessly
  HWND cover = CreateWindowExW(0, L"PennantSandboxCover", L"Another program",
                               WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80, 80, 640, 480, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  long long coveredAt = -1, forwardAt = -1, closedAt = -1;
  for (int tries = 0; cover && tries < 100 && coveredAt < 0; ++tries) {
    SetForegroundWindow(cover);
    BringWindowToTop(cover);
    if (GetForegroundWindow() == cover) coveredAt = sandbox::ClockMs();
    else Sleep(10);
  }
  // Watched from this thread's own loop: the activation changes are sent to it.
  SetTimer(cover, 1, 10, nullptr);
  MSG message;
  while (closedAt < 0 && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) {
      if (forwardAt < 0 && coveredAt >= 0 && GetForegroundWindow() == covered.box)
        forwardAt = sandbox::ClockMs();
      if (!IsWindow(covered.box) || !IsWindowVisible(covered.box)) closedAt = sandbox::ClockMs();
    }
    DispatchMessageW(&message);
  }
  sandbox::AppendRecord(L"covered.jsonl",
                        "{\"index\": " + std::to_string(covered.index) + ", \"coveredAtMs\": " +
                            AtOrNull(coveredAt) + ", \"forwardAtMs\": " + AtOrNull(forwardAt) +
                            ", \"closedAtMs\": " + AtOrNull(closedAt) + "}");
  if (cover) DestroyWindow(cover);
  return 0;
}

bool CheckReady(int argc, wchar_t** argv);

// Checks the world first (ready.json, see CheckReady): a Wine start of its
// own for that cost a quarter of a second of CPU in every world.
int AnswerPrompts(int argc, wchar_t** argv) {
  int count = _wtoi(sandbox::WorldValue(L"prompts", L"count", L"0").c_str());
  std::vector<HWND> seen;
  int index = 0;
  if (!CheckReady(argc, argv)) return 1;
  for (;;) {
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
      if (!IsWindowVisible(box) ||
          std::find(seen.begin(), seen.end(), box) != seen.end())
        continue;
      seen.push_back(box);
      const long long seenAt = sandbox::ClockMs();
      ++index;
      std::wstring answer =
          index <= count
              ? sandbox::WorldValue(L"prompts", (L"answer" + std::to_wstring(index)).c_str(), L"none")
              : L"none";
      if (answer == L"cover") {
        HANDLE thread = CreateThread(nullptr, 0, CoverBox, new CoveredBox{box, index}, 0, nullptr);
        if (thread) CloseHandle(thread);
      }
      Sleep(150);  // the box settles: buttons adjusted, text in place
      wchar_t text[4096] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 4096);
      CaptureWindow(box, L"box-" + std::to_wstring(index) + L".bmp");
      sandbox::AppendRecord(L"prompts.jsonl",
                            "{\"caption\": " + sandbox::Json(WindowText(box)) + ", \"text\": " +
                                sandbox::Json(std::wstring(text)) + ", \"buttons\": " +
                                ButtonsOf(box) + ", \"answer\": " + sandbox::Json(answer) +
                                ", \"seenAtMs\": " + std::to_string(seenAt) +
                                ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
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
  // Keys reach a window only once its program reads its messages: a slow
  // start (an emulated 32-bit launcher still in its checks) would lose them.
  DWORD processId = 0;
  GetWindowThreadProcessId(main, &processId);
  if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId)) {
    WaitForInputIdle(process, 30000);
    CloseHandle(process);
  }
  Sleep(300);
  for (int i = 1; i <= count; ++i) {
    std::wstring action = sandbox::WorldValue(L"ui", (L"action" + std::to_wstring(i)).c_str());
    for (int tries = 0; tries < 40 && GetForegroundWindow() != main; ++tries) {
      SetForegroundWindow(main);
      Sleep(50);
    }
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
                                           ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
    for (int wait = 0; about && IsWindow(about) && wait < 200; ++wait) Sleep(50);
  }
  return 0;
}

std::wstring Desktop() {
  wchar_t path[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, path, CSIDL_DESKTOPDIRECTORY, TRUE);
  std::wstring desktop = path;
  if (!desktop.empty() && desktop.back() != L'\\') desktop += L'\\';
  return desktop;
}

int MakeShortcut(const wchar_t* name, const wchar_t* target, const wchar_t* arguments) {
  CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  int status = 1;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    link->SetPath(target);
    link->SetArguments(arguments);
    status = SUCCEEDED(file->Save((Desktop() + name).c_str(), TRUE)) ? 0 : 1;
  }
  if (file) file->Release();
  if (link) link->Release();
  CoUninitialize();
  return status;
}

int ReadShortcuts() {
  CoInitialize(nullptr);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((Desktop() + L"*.lnk").c_str(), &data);
  while (find != INVALID_HANDLE_VALUE) {
    std::wstring path = Desktop() + data.cFileName;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t target[MAX_PATH] = {}, linkInfo[MAX_PATH] = {}, arguments[1024] = {},
              icon[MAX_PATH] = {};
      int iconIndex = 0;
      // The target from the link's item list, which holds the whole name; the
      // link-info path beside it is in the ANSI code page of the system that
      // wrote the link, and loses what that code page cannot say.
      PIDLIST_ABSOLUTE items = nullptr;
      if (SUCCEEDED(link->GetIDList(&items)) && items) {
        if (!SHGetPathFromIDListW(items, target)) target[0] = L'\0';
        CoTaskMemFree(items);
      }
      link->GetPath(linkInfo, MAX_PATH, nullptr, SLGP_RAWPATH);
      if (!target[0]) lstrcpynW(target, linkInfo, MAX_PATH);
      link->GetArguments(arguments, 1024);
      link->GetIconLocation(icon, MAX_PATH, &iconIndex);
      // The icon's long path, as a user would see it in the file's properties.
      wchar_t longIcon[MAX_PATH] = {};
      DWORD length = icon[0] ? GetLongPathNameW(icon, longIcon, MAX_PATH) : 0;
      sandbox::AppendRecord(
          L"shortcuts.jsonl",
          "{\"path\": " + sandbox::Json(path) + ", \"name\": " + sandbox::Json(data.cFileName) +
              ", \"target\": " + sandbox::Json(target) + ", \"linkInfoPath\": " +
              sandbox::Json(linkInfo) + ", \"arguments\": " +
              sandbox::Json(arguments) + ", \"iconLocation\": " + sandbox::Json(icon) +
              ", \"iconLongPath\": " +
              sandbox::Json(length > 0 && length < MAX_PATH ? longIcon : icon) +
              ", \"iconIndex\": " + std::to_string(iconIndex) + "}");
    }
    if (file) file->Release();
    if (link) link->Release();
    if (!FindNextFileW(find, &data)) break;
  }
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  CoUninitialize();
  return 0;
}

int ReadEntry(const wchar_t* key) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    sandbox::AppendRecord(L"registry.json", "null");
    return 0;
  }
  std::string values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameChars = 256, type = 0;
    BYTE data[4096] = {};
    DWORD bytes = sizeof data - 2;
    if (RegEnumValueW(handle, index, name, &nameChars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
      break;
    if (!values.empty()) values += ", ";
    std::string value = type == REG_SZ || type == REG_EXPAND_SZ
                            ? sandbox::Json(std::wstring(reinterpret_cast<wchar_t*>(data)))
                            : "{\"type\": " + std::to_string(type) + "}";
    values += sandbox::Json(std::wstring(name)) + ": " + value;
  }
  RegCloseKey(handle);
  sandbox::AppendRecord(L"registry.json", "{" + values + "}");
  return 0;
}

// The moves that Windows will do at its next start, as a JSON list of paths.
int ReadPendingRenames() {
  HKEY key;
  std::string list;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_READ, &key) == ERROR_SUCCESS) {
    static wchar_t data[32768];
    DWORD bytes = sizeof data - 4;
    memset(data, 0, sizeof data);
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(data), &bytes) == ERROR_SUCCESS) {
      for (const wchar_t* entry = data; entry < data + bytes / 2; entry += wcslen(entry) + 1) {
        if (!*entry) continue;
        if (!list.empty()) list += ", ";
        list += sandbox::Json(std::wstring(entry));
      }
    }
    RegCloseKey(key);
  }
  sandbox::AppendRecord(L"pending-renames.json", "[" + list + "]");
  return 0;
}

// Lets everybody read the key but nobody add to it or change it, as the
// machine's uninstall entries are for a user without administrator rights.
int DenyWrite(const wchar_t* key) {
  HKEY handle;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, WRITE_DAC | KEY_READ, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS)
    return 1;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Everyone: read only; no inherited entries.
  BOOL ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                                 &descriptor, nullptr);
  LONG status = ok ? RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor) : 1;
  LocalFree(descriptor);
  RegCloseKey(handle);
  return status == ERROR_SUCCESS ? 0 : 1;
}

// Publishes the shared switch bitmap as the host suite does, and keeps it.
// The bitmap's bytes, and the count beside them (the bytes' length unless given).
int PublishSwitches(const wchar_t* hex, const wchar_t* givenCount) {
  std::vector<uint8_t> bits;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    wchar_t pair[3] = {hex[i], hex[i + 1], 0};
    bits.push_back(static_cast<uint8_t>(wcstoul(pair, nullptr, 16)));
  }
  DWORD count = static_cast<DWORD>(bits.size());
  HANDLE data = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                   count ? count : 1, L"WdRpt_{3FE2B4B6-CD41-4a41-A833-9FCE045A8826}");
  HANDLE lock = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                                   L"WdRptLock_{CDC77D91-64F3-4da5-B528-1C9654053FC3}");
  if (!data || !lock) return 1;
  void* bitmap = MapViewOfFile(data, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  auto* size = static_cast<volatile LONG*>(MapViewOfFile(lock, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!bitmap || !size) return 1;
  if (count) memcpy(bitmap, bits.data(), count);
  const DWORD published = givenCount ? static_cast<DWORD>(wcstoul(givenCount, nullptr, 10)) : count;
  InterlockedExchange(size, static_cast<LONG>(published));
  sandbox::AppendRecord(L"switches-published", "1");
  Sleep(INFINITE);
  return 0;
}

int HoldFile(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  sandbox::AppendRecord(L"file-held", "1");
  Sleep(INFINITE);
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

std::wstring WindowClass(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

std::string MouseMessageName(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN: return "WM_LBUTTONDOWN";
    case WM_LBUTTONUP: return "WM_LBUTTONUP";
    default: return "message " + std::to_string(message);
  }
}

// Another program's top-level windows: any mouse message they receive is a
// click that went outside the launcher's browser.
LRESULT CALLBACK OtherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST && message != WM_MOUSEMOVE)
    sandbox::AppendRecord(
        L"clicks.jsonl",
        "{\"window\": \"other\", \"class\": " + sandbox::Json(WindowClass(window)) +
            ", \"message\": \"" + MouseMessageName(message) + "\", \"x\": " +
            std::to_string(static_cast<short>(LOWORD(lParam))) + ", \"y\": " +
            std::to_string(static_cast<short>(HIWORD(lParam))) + ", \"keys\": " +
            std::to_string(wParam) + ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
  return DefWindowProcW(window, message, wParam, lParam);
}

int ShowOtherWindows(int count, wchar_t** classNames) {
  for (int i = 0; i < count; ++i) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = OtherWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = classNames[i];
    RegisterClassW(&windowClass);
    if (!CreateWindowExW(0, classNames[i], L"another program", WS_POPUP | WS_VISIBLE, 600, 0, 200,
                         200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr))
      return 1;
  }
  sandbox::AppendRecord(L"other-windows-shown", "1");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

// The display takes a top-level window and shows it.
bool DisplayUp(std::string* reason) {
  HWND window = CreateWindowExW(0, L"STATIC", L"ready", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                                nullptr, nullptr, nullptr, nullptr);
  bool up = window && IsWindowVisible(window);
  HDC dc = window ? GetDC(window) : nullptr;
  up = up && dc;
  if (dc) ReleaseDC(window, dc);
  if (window) DestroyWindow(window);
  if (!up) *reason = "the display shows no window";
  return up;
}

bool IsLiveProcess(DWORD processId, const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry))
    found = entry.th32ProcessID == processId && lstrcmpiW(entry.szExeFile, name) == 0;
  CloseHandle(snapshot);
  return found;
}

// The logged-in Parley is alive, and its endpoint is in the table that the
// launcher's iphlpapi hands out (read through a copy of the same library).
bool EndpointInTable(const wchar_t* tableLibrary, std::string* reason) {
  std::istringstream published(sandbox::ReadRecord(L"endpoints.txt"));
  DWORD processId = 0, port = 0;
  if (!(published >> processId >> port)) {
    *reason = "the running Parley published no endpoint";
    return false;
  }
  if (!IsLiveProcess(processId, L"parley.exe")) {
    *reason = "the Parley that published its endpoint is not running";
    return false;
  }
  HMODULE library = LoadLibraryW(tableLibrary);
  if (!library) {
    *reason = "the world's iphlpapi does not load: " + std::to_string(GetLastError());
    return false;
  }
  using ExTable = DWORD(WINAPI*)(void**, BOOL, HANDLE, DWORD, DWORD);
  using Table2 = DWORD(WINAPI*)(void**, HANDLE, BOOL);
  auto ex = reinterpret_cast<ExTable>(
      reinterpret_cast<void*>(GetProcAddress(library, "AllocateAndGetTcpExTableFromStack")));
  auto table2 = reinterpret_cast<Table2>(
      reinterpret_cast<void*>(GetProcAddress(library, "InternalGetTcpTable2")));
  void* table = nullptr;
  DWORD rowSize = 0, status = ERROR_NOT_SUPPORTED;
  if (ex) {
    status = ex(&table, TRUE, GetProcessHeap(), 0, AF_INET);
    rowSize = 24;
  } else if (table2) {
    status = table2(&table, GetProcessHeap(), TRUE);
    rowSize = 28;
  }
  bool found = false;
  if (status == NO_ERROR && table) {
    const auto* bytes = static_cast<const uint8_t*>(table);
    DWORD rows = 0;
    memcpy(&rows, bytes, 4);
    for (DWORD i = 0; i < rows && !found; ++i) {
      DWORD owner = 0, localPort = 0;
      memcpy(&localPort, bytes + 4 + i * rowSize + 8, 4);
      memcpy(&owner, bytes + 4 + i * rowSize + 20, 4);
      found = owner == processId && ntohs(static_cast<u_short>(localPort)) == port;
    }
    HeapFree(GetProcessHeap(), 0, table);
  }
  FreeLibrary(library);
  if (!found)
    *reason = "Parley's endpoint is not in the table (status " + std::to_string(status) + ")";
  return found;
}

// Whether the world is the one asked for, before the launcher starts: the
// display is up and, with "table=DLL", a logged-in Parley's endpoint is in the
// table of that copy of the world's iphlpapi. Written to ready.json.
bool CheckReady(int argc, wchar_t** argv) {
  std::string reason;
  bool ready = DisplayUp(&reason);
  for (int i = 0; ready && i < argc; ++i) {
    std::wstring check = argv[i];
    if (check.rfind(L"table=", 0) == 0) ready = EndpointInTable(check.c_str() + 6, &reason);
  }
  sandbox::AppendRecord(L"ready.json", ready ? "{\"ready\": true}"
                                             : "{\"ready\": false, \"reason\": " +
                                                   sandbox::Json(reason) + "}");
  return ready;
}

// The three reads after a launch in one process: a Wine start each cost a
// quarter of a second of CPU in every world.
int Collect(const wchar_t* entryKey) {
  const int entry = ReadEntry(entryKey), shortcuts = ReadShortcuts(), pending = ReadPendingRenames();
  return entry | shortcuts | pending;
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
  if (argc >= 2 && wcscmp(argv[1], L"run") == 0) {
    std::wstring killWhen;
    const wchar_t* collectKey = nullptr;
    for (int i = 2; i + 1 < argc; i += 2) {
      if (wcscmp(argv[i], L"--kill-when") == 0) killWhen = argv[i + 1];
      else if (wcscmp(argv[i], L"--collect") == 0) collectKey = argv[i + 1];
      else return 2;
    }
    const int status = RunLauncher(killWhen);
    // The last run collects in the same process (see "collect").
    return collectKey ? status | Collect(collectKey) : status;
  }
  if (argc >= 3 && wcscmp(argv[1], L"hold-mutex") == 0) return HoldMutex(argv[2]);
  if (argc >= 3 && wcscmp(argv[1], L"start") == 0) return StartProgram(argv[2]);
  if (argc >= 2 && wcscmp(argv[1], L"prompts") == 0) return AnswerPrompts(argc - 2, argv + 2);
  if (argc >= 2 && wcscmp(argv[1], L"ui") == 0) return DoUi();
  if (argc >= 3 && wcscmp(argv[1], L"other-windows") == 0) return ShowOtherWindows(argc - 2, argv + 2);
  if (argc >= 5 && wcscmp(argv[1], L"make-shortcut") == 0)
    return MakeShortcut(argv[2], argv[3], argv[4]);
  if (argc >= 2 && wcscmp(argv[1], L"read-shortcuts") == 0) return ReadShortcuts();
  if (argc >= 3 && wcscmp(argv[1], L"read-entry") == 0) return ReadEntry(argv[2]);
  if (argc >= 3 && wcscmp(argv[1], L"hold-file") == 0) return HoldFile(argv[2]);
  if (argc >= 2 && wcscmp(argv[1], L"read-pending") == 0) return ReadPendingRenames();
  if (argc >= 3 && wcscmp(argv[1], L"collect") == 0) return Collect(argv[2]);
  if (argc >= 3 && wcscmp(argv[1], L"deny-write") == 0) return DenyWrite(argv[2]);
  if (argc >= 3 && wcscmp(argv[1], L"publish-switches") == 0) return PublishSwitches(argv[2], argc >= 4 ? argv[3] : nullptr);
  return 2;
}
