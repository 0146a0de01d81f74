// Stand-in for LoomBridge.dll and the browser core behind it, driven by the
// world's [page] section. It answers the version, keeps the global callback,
// starts a "core" (loomcore.dll beside it) on init, and makes a browser window
// inside the given parent with render windows ("Chrome_WidgetWin_0") that
// record every mouse message. After OpenUrl the page's events follow the
// world's timeline: view callbacks on the thread that owns the parent window,
// console messages from a thread of the core's own. Every call and callback
// goes to browser.jsonl, the mouse messages to clicks.jsonl.
//
// With the world's page engine "chromium" the page is real: a Chromium that
// the runner started serves it over DevTools (chromium_page.h). The exports,
// the windows and the threads of the callbacks stay the same; the events are
// the browser's own and the render windows' mouse messages reach the page.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"
#include "sandbox/loombridge/chromium_page.h"

// What the bridge knows of the launcher, declared here from the bridge's
// description and not from the launcher's header: two callback objects that
// are called by slot number, each taking the object first.
//   the view's: slot 0 OnAfterCreated(), slot 3 OnLoadEnd(browser, url),
//               slot 4 OnLoadError(browser, url, code);
//   the manager's: slot 1 OnConsoleMessage(browser, text, source, line).
namespace {

struct CallbackObject {
  void* const* table;
};

template <typename Function>
Function Slot(CallbackObject* object, int slot) {
  return reinterpret_cast<Function>(object->table[slot]);
}

#if defined(__i386__)
#define SLOT_CALL __attribute__((thiscall))
#else
#define SLOT_CALL
#endif
using AfterCreatedCall = void(SLOT_CALL*)(CallbackObject*);
using LoadEndCall = void(SLOT_CALL*)(CallbackObject*, void*, const wchar_t*);
using LoadErrorCall = void(SLOT_CALL*)(CallbackObject*, void*, const wchar_t*, int);
using ConsoleCall = void(SLOT_CALL*)(CallbackObject*, void*, const char*, const char*, int);

void Mismatch(const std::string& what) { sandbox::ContractMismatch("LoomBridge", what); }

// Calls the launcher's slot and checks, on i686, that it left the stack as a
// this-call with those arguments must: a callee of another convention or
// argument count pops a different number of bytes, and the bridge's own frame
// would be corrupt.
template <typename Function, typename... Arguments>
void CallSlot(const char* name, CallbackObject* object, int slot, Arguments... arguments) {
  Function function = Slot<Function>(object, slot);
#if defined(__i386__)
  uintptr_t before, after;
  asm volatile("mov %%esp, %0" : "=r"(before) : : "memory");
  function(object, arguments...);
  asm volatile("mov %%esp, %0" : "=r"(after) : : "memory");
  if (before != after)
    Mismatch(std::string(name) + " left the stack " + std::to_string(static_cast<long>(after - before)) +
             " bytes off: not a this-call with its arguments");
#else
  (void)name;
  function(object, arguments...);
#endif
}

}  // namespace

namespace {

constexpr UINT kAfterCreated = WM_APP + 1;
constexpr UINT kLoadEnd = WM_APP + 2;
constexpr UINT kLoadError = WM_APP + 3;

HMODULE g_module = nullptr;
CallbackObject* g_globalCallback = nullptr;
// The real page, when the world's engine is "chromium"; lives until the process ends.
ChromiumPage* g_chromium = nullptr;

std::wstring Page(const wchar_t* key, const wchar_t* fallback = L"") {
  return sandbox::WorldValue(L"page", key, fallback);
}

void Record(const std::string& call, const std::string& fields = "") {
  sandbox::AppendRecord(L"browser.jsonl", "{\"call\": \"" + call + "\"" +
                                              (fields.empty() ? "" : ", " + fields) +
                                              ", \"processId\": " +
                                              std::to_string(GetCurrentProcessId()) +
                                              ", \"threadId\": " +
                                              std::to_string(GetCurrentThreadId()) +
                                              ", \"atMs\": " + std::to_string(sandbox::ClockMs()) +
                                              "}");
}

const char* MouseMessageName(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN: return "WM_LBUTTONDOWN";
    case WM_LBUTTONUP: return "WM_LBUTTONUP";
    case WM_LBUTTONDBLCLK: return "WM_LBUTTONDBLCLK";
    case WM_RBUTTONDOWN: return "WM_RBUTTONDOWN";
    case WM_RBUTTONUP: return "WM_RBUTTONUP";
    case WM_MBUTTONDOWN: return "WM_MBUTTONDOWN";
    case WM_MBUTTONUP: return "WM_MBUTTONUP";
    case WM_MOUSEMOVE: return "WM_MOUSEMOVE";
    case WM_MOUSEWHEEL: return "WM_MOUSEWHEEL";
    default: return nullptr;
  }
}

void ConsoleMessage(const std::string& text) {
  Record("OnConsoleMessage", "\"text\": " + sandbox::Json(text));
  if (g_globalCallback)
    CallSlot<ConsoleCall>("OnConsoleMessage", g_globalCallback, 1, static_cast<void*>(nullptr),
                          text.c_str(), "page", 1);
}

// A mouse message of a render window, as the same event at the same client
// point of the real page.
void ForwardToPage(UINT message, WPARAM keys, LPARAM point) {
  const int x = static_cast<short>(LOWORD(point)), y = static_cast<short>(HIWORD(point));
  const int buttons = ((keys & MK_LBUTTON) ? 1 : 0) | ((keys & MK_RBUTTON) ? 2 : 0) |
                      ((keys & MK_MBUTTON) ? 4 : 0);
  switch (message) {
    case WM_MOUSEMOVE: g_chromium->Mouse("mouseMoved", x, y, "none", buttons); break;
    case WM_LBUTTONDOWN: g_chromium->Mouse("mousePressed", x, y, "left", buttons | 1); break;
    case WM_RBUTTONDOWN: g_chromium->Mouse("mousePressed", x, y, "right", buttons | 2); break;
    case WM_MBUTTONDOWN: g_chromium->Mouse("mousePressed", x, y, "middle", buttons | 4); break;
    case WM_LBUTTONUP:
      g_chromium->Mouse("mouseReleased", x, y, "left", buttons & ~1);
      g_chromium->Screenshot();  // the page as the click left it
      break;
    case WM_RBUTTONUP: g_chromium->Mouse("mouseReleased", x, y, "right", buttons & ~2); break;
    case WM_MBUTTONUP: g_chromium->Mouse("mouseReleased", x, y, "middle", buttons & ~4); break;
    default: break;
  }
}

LRESULT CALLBACK RenderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (const char* name = MouseMessageName(message)) {
    sandbox::AppendRecord(
        L"clicks.jsonl",
        "{\"window\": " + std::to_string(GetWindowLongPtrW(window, GWLP_ID)) +
            ", \"message\": \"" + name + "\", \"x\": " +
            std::to_string(static_cast<short>(LOWORD(lParam))) + ", \"y\": " +
            std::to_string(static_cast<short>(HIWORD(lParam))) + ", \"keys\": " +
            std::to_string(wParam) + ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
    if (g_chromium) ForwardToPage(message, wParam, lParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class StandInBrowser;

LRESULT CALLBACK BrowserWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The browser object: seven entries; the launcher uses slots 1, 4 and 6.
class StandInBrowser final {
 public:
  explicit StandInBrowser(HWND parent) {
    window_ = CreateWindowExW(0, L"LoomBrowserWindow", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100,
                              parent, nullptr, g_module, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    HWND host = CreateWindowExW(0, L"Chrome_WidgetWin_1", L"", WS_CHILD | WS_VISIBLE, 0, 0, 500,
                                500, window_, nullptr, g_module, nullptr);
    int count = _wtoi(Page(L"renderWindows", L"1").c_str());
    for (int i = 0; i < count; ++i)
      CreateWindowExW(0, L"Chrome_WidgetWin_0", L"", WS_CHILD | WS_VISIBLE, 0, 0, 500, 500, host,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(i)), g_module, nullptr);
  }

  virtual void Reserved0() { Mismatch("browser entry 0 called"); }
  virtual void SetCallBack(CallbackObject* callback) {
    if (!callback) Mismatch("SetCallBack(null)");
    Record("SetCallBack");
    callback_ = callback;
    PostMessageW(window_, kAfterCreated, 0, 0);
  }
  virtual void Reserved2() { Mismatch("browser entry 2 called"); }
  virtual void Reserved3() { Mismatch("browser entry 3 called"); }
  virtual void OpenUrl(const wchar_t* url) {
    bool onWindowThread = GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId();
    Record("OpenUrl", "\"url\": " + sandbox::Json(url ? url : L"") + ", \"onWindowThread\": " +
                          (onWindowThread ? "true" : "false"));
    url_ = url ? url : L"";
    if (g_chromium) {
      g_chromium->SetSink(&pageEvents_);
      g_chromium->Navigate(url_);
      return;
    }
    HANDLE thread = CreateThread(nullptr, 0, &StandInBrowser::Timeline, this, 0, nullptr);
    if (thread) CloseHandle(thread);
  }
  virtual void Reserved5() { Mismatch("browser entry 5 called"); }
  virtual HWND GetWindowHandle() {
    return Page(L"noBrowserWindow") == L"true" ? nullptr : window_;
  }


  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case kAfterCreated:
        Record("OnAfterCreated");
        CallSlot<AfterCreatedCall>("OnAfterCreated", callback_, 0);
        return 0;
      case kLoadEnd: {
        auto* url = reinterpret_cast<std::wstring*>(lParam);
        Record("OnLoadEnd", "\"url\": " + sandbox::Json(*url));
        CallSlot<LoadEndCall>("OnLoadEnd", callback_, 3, static_cast<void*>(nullptr), url->c_str());
        delete url;
        return 0;
      }
      case kLoadError: {
        auto* url = reinterpret_cast<std::wstring*>(lParam);
        Record("OnLoadError", "\"url\": " + sandbox::Json(*url) + ", \"code\": " +
                                  std::to_string(static_cast<int>(wParam)));
        CallSlot<LoadErrorCall>("OnLoadError", callback_, 4, static_cast<void*>(nullptr), url->c_str(),
                                static_cast<int>(wParam));
        delete url;
        return 0;
      }
      case WM_WINDOWPOSCHANGED: {
        auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
        if (!(position->flags & SWP_NOSIZE))
          Record("SetWindowPos", "\"x\": " + std::to_string(position->x) + ", \"y\": " +
                                     std::to_string(position->y) + ", \"width\": " +
                                     std::to_string(position->cx) + ", \"height\": " +
                                     std::to_string(position->cy));
        return 0;
      }
    }
    return DefWindowProcW(window_, message, wParam, lParam);
  }

 private:
  // The real page's events: view callbacks go to the window's thread, console
  // messages are delivered on the connection's thread, the core's own. A
  // member, not a base: the browser object's entries are its slots alone.
  class PageEvents final : public PageSink {
   public:
    explicit PageEvents(StandInBrowser* browser) : browser_(browser) {}
    void LoadEnd(const std::wstring& url) override {
      PostMessageW(browser_->window_, kLoadEnd, 0, reinterpret_cast<LPARAM>(new std::wstring(url)));
    }
    void LoadError(const std::wstring& url, int code) override {
      PostMessageW(browser_->window_, kLoadError, static_cast<WPARAM>(code),
                   reinterpret_cast<LPARAM>(new std::wstring(url)));
    }
    void Console(const std::string& text) override { ConsoleMessage(text); }

   private:
    StandInBrowser* browser_;
  };

  struct Event {
    long long ms;
    int kind;  // 0 load end, 1 console, 2 load error
    std::wstring url;  // or the console text
    int code;
  };

  // The page's events, relative to OpenUrl, from a thread of the core's own.
  static DWORD WINAPI Timeline(void* context) {
    auto* self = static_cast<StandInBrowser*>(context);
    std::vector<Event> events;
    std::wstring loadEnd = Page(L"loadEndMs");
    if (!loadEnd.empty()) events.push_back({_wtoi64(loadEnd.c_str()), 0, self->url_, 0});
    std::wstring sign = Page(L"signMs");
    if (!sign.empty()) events.push_back({_wtoi64(sign.c_str()), 1, Page(L"consoleText"), 0});
    int consoles = _wtoi(Page(L"otherConsole", L"0").c_str());
    for (int i = 1; i <= consoles; ++i) {
      std::wstring index = std::to_wstring(i);
      events.push_back({_wtoi64(Page((L"otherConsoleMs" + index).c_str()).c_str()), 1,
                        Page((L"otherConsoleText" + index).c_str()), 0});
    }
    int others = _wtoi(Page(L"otherLoadEnds", L"0").c_str());
    for (int i = 1; i <= others; ++i) {
      std::wstring index = std::to_wstring(i);
      events.push_back({_wtoi64(Page((L"otherLoadEndMs" + index).c_str()).c_str()), 0,
                        Page((L"otherLoadEndUrl" + index).c_str()), 0});
    }
    std::wstring errorMs = Page(L"loadErrorMs");
    if (!errorMs.empty())
      events.push_back({_wtoi64(errorMs.c_str()), 2, self->url_,
                        _wtoi(Page(L"loadErrorCode", L"-105").c_str())});
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.ms < b.ms; });

    const long long start = sandbox::ClockMs();
    for (const Event& event : events) {
      long long wait = start + event.ms - sandbox::ClockMs();
      if (wait > 0) Sleep(static_cast<DWORD>(wait));
      if (event.kind == 1) {
        ConsoleMessage(sandbox::ToUtf8(event.url));
      } else {
        PostMessageW(self->window_, event.kind == 0 ? kLoadEnd : kLoadError,
                     static_cast<WPARAM>(event.code),
                     reinterpret_cast<LPARAM>(new std::wstring(event.url)));
      }
    }
    return 0;
  }

  HWND window_ = nullptr;
  CallbackObject* callback_ = nullptr;
  std::wstring url_;
  PageEvents pageEvents_{this};
};

LRESULT CALLBACK BrowserWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* browser = reinterpret_cast<StandInBrowser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (browser) return browser->Handle(message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterClasses() {
  WNDCLASSW windowClass{};
  windowClass.hInstance = g_module;
  windowClass.lpfnWndProc = BrowserWindowProc;
  windowClass.lpszClassName = L"LoomBrowserWindow";
  RegisterClassW(&windowClass);
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = L"Chrome_WidgetWin_1";
  RegisterClassW(&windowClass);
  windowClass.lpfnWndProc = RenderWindowProc;
  windowClass.lpszClassName = L"Chrome_WidgetWin_0";
  RegisterClassW(&windowClass);
}

}  // namespace

extern "C" {

__declspec(dllexport) int Func_getBridgeVersion() {
  int version = _wtoi(Page(L"bridgeVersion", L"26").c_str());
  Record("Func_getBridgeVersion", "\"version\": " + std::to_string(version));
  return version;
}

__declspec(dllexport) void Func_setGlobalCallBack(CallbackObject* callback) {
  if (!callback) Mismatch("Func_setGlobalCallBack(null)");
  Record("Func_setGlobalCallBack");
  g_globalCallback = callback;
}

__declspec(dllexport) int Func_initCef(HINSTANCE instance, const char* locale, const wchar_t* resources,
                                       const wchar_t* reserved, const wchar_t* logFile, int flags,
                                       const wchar_t* userAgent) {
  if (!g_globalCallback) Mismatch("Func_initCef before Func_setGlobalCallBack");
  if (instance != GetModuleHandleW(nullptr)) Mismatch("Func_initCef with another module than the program");
  if (!reserved || *reserved) Mismatch("Func_initCef's fourth argument is not an empty text");
  if (flags != 0) Mismatch("Func_initCef with flags " + std::to_string(flags));
  // The core itself: a real library beside the bridge.
  HMODULE core = LoadLibraryW((sandbox::OwnFolder() + L"loomcore.dll").c_str());
  bool fails = Page(L"initFails") == L"true" || !core;
  const bool chromium = Page(L"engine") == L"chromium";
  std::string failure;
  if (!fails && chromium) {
    auto* page = new ChromiumPage();
    if (page->Connect(_wtoi(Page(L"devtoolsPort").c_str()),
                      sandbox::ToUtf8(Page(L"devtoolsPath")), &failure)) {
      g_chromium = page;
    } else {
      fails = true;
      delete page;
    }
  }
  Record("Func_initCef",
         "\"locale\": " + sandbox::Json(std::string(locale ? locale : "")) + ", \"resources\": " +
             sandbox::Json(resources ? resources : L"") + ", \"reserved\": " +
             sandbox::Json(reserved ? reserved : L"") + ", \"logFile\": " +
             sandbox::Json(logFile ? logFile : L"") + ", \"flags\": " + std::to_string(flags) +
             ", \"userAgent\": " + sandbox::Json(userAgent ? userAgent : L"") +
             ", \"engine\": " + (chromium ? "\"chromium\"" : "\"script\"") +
             ", \"bridgeBits\": " + std::to_string(sizeof(void*) * 8) +
             (failure.empty() ? "" : ", \"failure\": " + sandbox::Json(failure)) +
             ", \"result\": " + (fails ? "0" : "-1"));
  return fails ? 0 : -1;
}

__declspec(dllexport) StandInBrowser* Func_createBrowser(HWND parent, int flags) {
  if (flags != 0) Mismatch("Func_createBrowser with flags " + std::to_string(flags));
  bool fails = Page(L"createBrowserFails") == L"true";
  std::string failure;
  if (!fails && g_chromium && !g_chromium->OpenTarget(&failure)) fails = true;
  Record("Func_createBrowser", "\"flags\": " + std::to_string(flags) +
                                   (failure.empty() ? "" : ", \"failure\": " + sandbox::Json(failure)) +
                                   ", \"parentClass\": " +
                                   [parent] {
                                     wchar_t name[64] = {};
                                     GetClassNameW(parent, name, 64);
                                     return sandbox::Json(name);
                                   }() + ", \"result\": " + (fails ? "null" : "\"browser\""));
  if (fails) return nullptr;
  RegisterClasses();
  return new StandInBrowser(parent);
}

__declspec(dllexport) void Func_uninitCef() {
  Record("Func_uninitCef");
  if (g_chromium) g_chromium->Close();  // the page's target goes; the runner ends the browser
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}
