// The message boxes answered as the world says, the UI driver's keys, and
// another program's top-level windows.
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
#include "sandbox/sandboxctl/sandboxctl.h"

namespace sandboxctl {
namespace {

// Polls the desktop for visible dialogs, records each one's text, buttons and picture, and then
// dismisses it with posted messages. The UI driver runs as a separate command and meets that loop
// only through the desktop: its keys open the About box, and it waits for the box to go before the
// next action. Both number their settings from 1, in the order in which boxes appear or actions
// run. A third command shows windows whose procedure logs mouse messages. Results leave through
// sandbox::AppendRecord, with times from sandbox::ClockMs.
std::wstring WindowText(HWND window) {
  wchar_t text[2048] = {};
  GetWindowTextW(window, text, 2048);
  return text;
}

// Walks the direct children in z-order and gives a JSON array, "[]" when no child is a button.
// Hidden buttons are listed too, marked by "visible".
std::string ButtonsOf(HWND box) {
  std::string list;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"Button") != 0) continue;
    RECT rect;
    GetWindowRect(child, &rect);
    // The RECT is passed as two POINTs, turning screen coordinates into the box's client
    // coordinates. A button at screen (300, 260) in a box whose client area starts at (220, 200)
    // is recorded at (80, 60), wherever the box was placed.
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

// Messages are posted, not sent, so this returns before the box reacts. An answer that matches no
// branch, such as "none" or "cover", leaves the box open.
void Answer(HWND box, const std::wstring& answer) {
  if (answer == L"ok") {
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t className[32] = {};
      GetClassNameW(child, className, 32);
      // The first visible button in z-order is taken, whatever its id or text; hidden ones are
      // passed over.
      if (lstrcmpiW(className, L"Button") == 0 && IsWindowVisible(child)) {
        PostMessageW(child, BM_CLICK, 0, 0);
        return;
      }
    }
  } else if (answer == L"cancel") {
    // Posted to the box itself, so it does not depend on a visible Cancel button; without one,
    // GetDlgItem gives null as the control handle.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDCANCEL)));
  } else if (answer == L"close") {
    PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (answer == L"escape") {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    HWND target = box;
    // Real keystrokes go to the window with the focus, often a button in the box, so that window
    // is asked for first; the box stands in when its thread has no focus window.
    if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info) && info.hwndFocus)
      target = info.hwndFocus;
    PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1);
    // Bits 30 and 31 say that the key was down before and is now being released; the low word is a
    // repeat count of 1.
    PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0000001);
  }
}

// A picture of a window as it is on the display, as a 32-bit bottom-up BMP.
void CaptureWindow(HWND window, const std::wstring& fileName) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  // The rectangle starts as zeros, so a window already gone gives width 0 and no file.
  if (width <= 0 || height <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A positive height means bottom-up rows, the order a BMP file uses, so the bits can be written
  // out unchanged.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Copied from the screen, not from the window, so whatever lies over the box is in the picture
    // too.
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // The bitmap has to leave the DC before DeleteObject can delete it.
    SelectObject(memory, old);
    // Rows of 32-bit pixels need no padding. A 300 by 120 box gives 144000 bytes, and with headers
    // of 14 and 40 bytes bfSize is 144054.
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

// A negative time stands for a moment that did not come.
std::string AtOrNull(long long atMs) { return atMs < 0 ? "null" : std::to_string(atMs); }

DWORD WINAPI CoverBox(void* parameter) {
  // The thread owns the heap block: it copies the contents and frees it at once.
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
  // Up to 100 tries, 10 ms apart, so about a second. If the cover does not reach the foreground,
  // coveredAt stays -1 and the timer branch below leaves forwardAt at -1 as well.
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
      // Only the first return to the foreground is kept, and only after the cover was really in
      // front; otherwise the box's initial activation would count as a return.
      if (forwardAt < 0 && coveredAt >= 0 && GetForegroundWindow() == covered.box)
        forwardAt = sandbox::ClockMs();
      // A box that is merely hidden counts as closed too.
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

// Each pair is a virtual key and whether it goes down. The caller must list a release for each
// press, or the key stays down for the whole desktop. Input goes to whichever window is in the
// foreground.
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

// Looks every 50 ms and gives nullptr at the limit: 5000 means 100 looks. A null title matches any
// title, and with visible false a hidden window is accepted.
HWND WaitForWindow(const wchar_t* className, const wchar_t* title, DWORD limitMs, bool visible) {
  for (DWORD waited = 0; waited < limitMs; waited += 50) {
    HWND window = FindWindowW(className, title);
    if (window && (!visible || IsWindowVisible(window))) return window;
    Sleep(50);
  }
  return nullptr;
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
  // Moves are left out, as they are not clicks. The casts to short keep the sign of the
  // coordinates: a low word of 0xFFF6 is logged as -10.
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

// A dialog of another program of the world (other-windows: this helper's
// own process), which the answerer leaves alone as a user would.
bool OfOtherProgram(HWND window) {
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  // A process that cannot be opened counts as not being this helper, so its box is answered.
  if (!process) return false;
  wchar_t path[MAX_PATH] = {};
  DWORD length = MAX_PATH;
  const bool named = QueryFullProcessImageNameW(process, 0, path, &length) != 0;
  CloseHandle(process);
  const wchar_t* name = wcsrchr(path, L'\\');
  return named && name && lstrcmpiW(name + 1, L"sandboxctl.exe") == 0;
}

}  // namespace

// Checks the world first (ready.json, see CheckReady): a Wine start of its
// own for that cost a quarter of a second of CPU in every world.
int AnswerPrompts(int argc, wchar_t** argv) {
  int count = _wtoi(sandbox::WorldValue(L"prompts", L"count", L"0").c_str());
  // A box is handled once, even when its answer leaves it open.
  std::vector<HWND> seen;
  int index = 0;
  if (!CheckReady(argc, argv)) return 1;
  for (;;) {
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
      if (!IsWindowVisible(box) ||
          std::find(seen.begin(), seen.end(), box) != seen.end())
        continue;
      // Noted before the owner is checked, so another program's dialog is looked at once and does
      // not use up an answer number.
      seen.push_back(box);
      if (OfOtherProgram(box)) continue;
      const long long seenAt = sandbox::ClockMs();
      ++index;
      // With a count of 2, the first two boxes take answer1 and answer2; a third is still recorded
      // but gets "none" and stays open.
      std::wstring answer =
          index <= count
              ? sandbox::WorldValue(L"prompts", (L"answer" + std::to_wstring(index)).c_str(), L"none")
              : L"none";
      if (answer == L"cover") {
        HANDLE thread = CreateThread(nullptr, 0, CoverBox, new CoveredBox{box, index}, 0, nullptr);
        // Closing the handle does not end the thread, which goes on watching while this loop turns
        // to other boxes.
        if (thread) CloseHandle(thread);
      }
      Sleep(150);  // the box settles: buttons adjusted, text in place
      wchar_t text[4096] = {};
      // The message text of a message box sits in the control with id 0xFFFF; a dialog without one
      // leaves the text empty.
      GetDlgItemTextW(box, 0xFFFF, text, 4096);
      // Picture and record come before the answer, since the answer may take the box away.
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
  // If the process cannot be opened, the wait is skipped and only the fixed pause below remains.
  if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId)) {
    WaitForInputIdle(process, 30000);
    CloseHandle(process);
  }
  Sleep(300);
  for (int i = 1; i <= count; ++i) {
    std::wstring action = sandbox::WorldValue(L"ui", (L"action" + std::to_wstring(i)).c_str());
    // Tries for about two seconds (40 times 50 ms) to bring the launcher to the front, because
    // Keys cannot aim at a window.
    for (int tries = 0; tries < 40 && GetForegroundWindow() != main; ++tries) {
      SetForegroundWindow(main);
      Sleep(50);
    }
    Sleep(200);
    if (action == L"altSlash") {
      // Alt stays down around the slash key, so the two arrive as one chord.
      Keys({{VK_MENU, true}, {VK_OEM_2, true}, {VK_OEM_2, false}, {VK_MENU, false}});
    } else if (action == L"menuAbout") {
      Keys({{VK_MENU, true}, {'H', true}, {'H', false}, {VK_MENU, false}});
      // The menu needs time to open before the letter that picks its item.
      Sleep(300);
      Keys({{'A', true}, {'A', false}});
    }
    // The About box opens; the prompt answerer records and closes it.
    HWND about = WaitForWindow(L"#32770", L"About Pennant", 10000, true);
    // Written for an unknown action too: no keys are sent, and the record tells whether an About
    // box turned up anyway.
    sandbox::AppendRecord(L"ui.jsonl", "{\"action\": " + sandbox::Json(action) +
                                           ", \"aboutOpened\": " + (about ? "true" : "false") +
                                           ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
    // Waits up to ten seconds for this box to go, so that the next action does not find it and
    // take it for its own.
    for (int wait = 0; about && IsWindow(about) && wait < 200; ++wait) Sleep(50);
  }
  return 0;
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
  // Written only once all the windows exist; a failed creation returns 1 before this.
  sandbox::AppendRecord(L"other-windows-shown", "1");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

}  // namespace sandboxctl
