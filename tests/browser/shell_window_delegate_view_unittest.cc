/*
 * Drives the shell window view against a fake browser and checks what it does with the real Win32
 * messages that result. A view test points g_browser at its own FakeBrowser before
 * InitializeShellWindow runs, because the view gets its browser through MakeFake, which hands out
 * that pointer. The test then raises load and sign events on the view. Clicks arrive at
 * RenderProc, which logs them per window in g_mouse for Clicks() to count, while close and trigger
 * requests are read from the queue of parent_. The plain tests at the end check the launch URL and
 * the recognition of the sign text.
 */
#include "browser/shell_window_delegate_view.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "browser/launch_ids.h"
#include "browser/loomcore_webview_manager.h"

namespace {

// A browser window with render windows below it, as the core makes them; the
// render windows count the mouse messages they receive.
std::map<HWND, std::vector<std::pair<UINT, LPARAM>>> g_mouse;

// Packs both parameters of a button message into one number: wParam in the low 8 bits, lParam
// above them. A down with MK_LBUTTON (1) at (150, 150) has lParam 0x00960096 and is stored as
// 0x96009601; the matching up is stored as 0x96009600. This holds only while wParam stays below
// 256. Clicks() builds its expected values with the same formula, so the two must change together.
LRESULT CALLBACK RenderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)
    g_mouse[window].push_back({message, wParam | (static_cast<LPARAM>(lParam) << 8)});
  return DefWindowProcW(window, message, wParam, lParam);
}

// Stands in for the core's browser: it owns a hidden window tree and remembers the callback and
// URL it is given. The Reserved overrides do nothing. The view under test keeps using this object,
// so tests declare it before the view, which makes it outlive the view.
class FakeBrowser : public BrowserBase {
 public:
  explicit FakeBrowser(int renderWindows) {
    // A window class can be registered only once per process under a name, so the static
    // initialiser does this for the first FakeBrowser and later ones reuse the classes.
    static bool registered = [] {
      WNDCLASSW render{};
      render.lpfnWndProc = RenderProc;
      render.lpszClassName = L"Chrome_WidgetWin_0";
      RegisterClassW(&render);
      WNDCLASSW plain{};
      plain.lpfnWndProc = DefWindowProcW;
      plain.lpszClassName = L"FakeBrowserHost";
      RegisterClassW(&plain);
      return true;
    }();
    (void)registered;
    // Created without WS_VISIBLE, so nothing shows on the desktop. The 10 by 10 size differs from
    // the 500 by 500 that the LoadUrl test expects afterwards.
    window_ = CreateWindowExW(0, L"FakeBrowserHost", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                              nullptr, nullptr, nullptr);
    HWND middle = CreateWindowExW(0, L"FakeBrowserHost", L"", WS_CHILD, 0, 0, 10, 10, window_,
                                  nullptr, nullptr, nullptr);
    // Render windows alternate between two depths: numbers 0 and 2 go below the middle window,
    // number 1 directly below the browser window. A search of direct children alone would
    // therefore miss some. The class name is written in lower case here because Windows matches
    // class names without regard to case.
    for (int i = 0; i < renderWindows; ++i)
      render_.push_back(CreateWindowExW(0, L"chrome_widgetwin_0", L"", WS_CHILD, 0, 0, 10, 10,
                                        i % 2 ? window_ : middle, nullptr, nullptr, nullptr));
  }
  // Destroying the top window destroys its child windows too, so the handles in render_ need no
  // cleanup of their own.
  ~FakeBrowser() { DestroyWindow(window_); }
  void Reserved0() override {}
  void SetCallBack(KcCefCallBackBase* callback) override { callback_ = callback; }
  void Reserved2() override {}
  void Reserved3() override {}
  void OpenUrl(const wchar_t* url) override { opened_ = url; }
  void Reserved5() override {}
  // With answersNullWindow_ set, the window tree still exists but the view is told there is none.
  HWND GetWindowHandle() override { return answersNullWindow_ ? nullptr : window_; }

  KcCefCallBackBase* callback_ = nullptr;
  std::wstring opened_;
  std::vector<HWND> render_;
  HWND window_ = nullptr;
  bool answersNullWindow_ = false;
};

// Not owned: it points at a FakeBrowser on the stack of the running test. Null makes MakeFake
// report that no browser could be created.
FakeBrowser* g_browser = nullptr;
BrowserBase* MakeFake(HWND) { return g_browser; }

// Dispatches everything waiting for this thread's windows and returns at once when the queue is
// empty. Posted messages reach RenderProc only through such a loop.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class ViewTest : public testing::Test {
 protected:
  // The log is keyed by window handle, and handles can be reused, so entries from an earlier test
  // must not remain. The parent is a message-only window: it has a queue to inspect but is never
  // shown.
  void SetUp() override {
    g_mouse.clear();
    parent_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    // The test's FakeBrowser is already gone when TearDown runs, so the pointer would dangle into
    // the next test.
    g_browser = nullptr;
  }
  // Clicks received: a down with MK_LBUTTON and an up, both at (150, 150), per window.
  int Clicks() {
    // Without this, clicks that were posted but not yet dispatched would be missing from the log.
    Pump();
    int clicks = 0;
    for (auto& [window, messages] : g_mouse) {
      const std::vector<std::pair<UINT, LPARAM>> one = {
          {WM_LBUTTONDOWN, MK_LBUTTON | (MAKELPARAM(150, 150) << 8)},
          {WM_LBUTTONUP, 0 | (MAKELPARAM(150, 150) << 8)}};
      // Messages must come in strict pairs per window, down first. The loop below stops before an
      // unpaired last message, so an odd count is reported here and not read past the end.
      EXPECT_EQ(0u, messages.size() % 2);
      for (size_t i = 0; i + 1 < messages.size(); i += 2) {
        EXPECT_EQ(one[0], messages[i]);
        EXPECT_EQ(one[1], messages[i + 1]);
        ++clicks;
      }
    }
    return clicks;
  }
  HWND parent_ = nullptr;
};

const wchar_t kUrl[] = L"https://host/soft/launchMiniGame.html?mid=abcdefghijklmnopqr";

// A click needs both the end of loading for the view's own URL and the sign signal, in either
// order, and happens once however often the signals repeat. Each case gets a new browser and view,
// so no state carries over except g_mouse, which is cleared by hand.
TEST_F(ViewTest, ClickConditions) {
  enum Step { kLoadEnd, kOtherLoadEnd, kSign };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int clicks;
  };
  const Case kCases[] = {
      {"load end then sign", {kLoadEnd, kSign}, 1},
      {"sign then load end", {kSign, kLoadEnd}, 1},
      {"load end only", {kLoadEnd}, 0},
      {"sign only", {kSign}, 0},
      {"redirect: another URL ends loading", {kOtherLoadEnd, kSign}, 0},
      {"second sign after the click", {kLoadEnd, kSign, kSign}, 1},
      {"second load end after the click", {kSign, kLoadEnd, kLoadEnd, kSign}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_mouse.clear();
    FakeBrowser browser(1);
    g_browser = &browser;
    skein::ShellWindowDelegateView view(kUrl, parent_, MakeFake);
    ASSERT_EQ(1, view.InitializeShellWindow());
    // The browser must have been given the view itself as its callback, since that is how load
    // events get back to it.
    EXPECT_EQ(&view, browser.callback_);
    for (Step step : c.steps) {
      if (step == kLoadEnd) view.OnLoadEnd(nullptr, kUrl);
      if (step == kOtherLoadEnd) view.OnLoadEnd(nullptr, L"https://host/other.html");
      if (step == kSign) view.SetSignUpdateComplete();
    }
    EXPECT_EQ(c.clicks, Clicks());
    EXPECT_EQ(c.clicks > 0, view.clicked());
  }
}

TEST_F(ViewTest, EveryRenderWindowAtAnyDepthGetsAClick) {
  for (int windows : {0, 1, 2, 3}) {
    SCOPED_TRACE(windows);
    g_mouse.clear();
    FakeBrowser browser(windows);
    g_browser = &browser;
    skein::ShellWindowDelegateView view(kUrl, parent_, MakeFake);
    view.InitializeShellWindow();
    view.OnLoadEnd(nullptr, kUrl);
    view.SetSignUpdateComplete();
    EXPECT_EQ(windows, Clicks());
    EXPECT_TRUE(view.clicked()) << "set even when no render window was found";
  }
}

// A browser that answers no window: the click must not go looking among the
// desktop's top-level windows, where another program shows a render window.
TEST_F(ViewTest, NoBrowserWindowClicksNothingElsewhere) {
  FakeBrowser browser(1);
  browser.answersNullWindow_ = true;
  // The class used here is registered by the FakeBrowser constructor, so the browser above has to
  // be created first. The window has no parent, which puts it among the desktop's top-level
  // windows.
  HWND otherProgram = CreateWindowExW(0, L"Chrome_WidgetWin_0", L"", WS_POPUP, 0, 0, 10, 10,
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, otherProgram);
  g_browser = &browser;
  skein::ShellWindowDelegateView view(kUrl, parent_, MakeFake);
  ASSERT_EQ(1, view.InitializeShellWindow());
  view.OnLoadEnd(nullptr, kUrl);
  view.SetSignUpdateComplete();
  EXPECT_EQ(0, Clicks());
  EXPECT_TRUE(g_mouse[otherProgram].empty());
  DestroyWindow(otherProgram);
}

// The core calls the view and the manager by slot number, as the bridge's
// description counts them: the view's slot 3 is the load end and slot 4 the
// load error; the manager's slot 1 is the console message. Called here
// through the raw tables, not through our declarations.
// Slots are member functions: this-calls on i686.
#if defined(__i386__)
#define SLOT_CALL __attribute__((thiscall))
#else
#define SLOT_CALL
#endif

// Reads the object's first word as the address of its function table and returns the entry at the
// given index, counted from zero. The pointer must address the very base whose table is meant, and
// the caller must name the right signature, as nothing checks either.
template <typename Function>
Function Slot(void* object, int slot) {
  return reinterpret_cast<Function>((*static_cast<void* const* const*>(object))[slot]);
}

TEST_F(ViewTest, CallbacksBySlotNumber) {
  FakeBrowser browser(1);
  g_browser = &browser;
  skein::ShellWindowDelegateView view(kUrl, parent_, MakeFake);
  ASSERT_EQ(1, view.InitializeShellWindow());
  void* callback = browser.callback_;  // what the bridge was given
  using UrlCall = void(SLOT_CALL*)(void*, void*, const wchar_t*);
  using ErrorCall = void(SLOT_CALL*)(void*, void*, const wchar_t*, int);
  // The first argument is the object itself, passed by hand because the call goes through a plain
  // function pointer; the second is the browser, which may be null here.
  Slot<UrlCall>(callback, 3)(callback, nullptr, kUrl);
  EXPECT_TRUE(view.loadEnded());
  MSG msg;
  // A finished load must not ask the parent to close; the load error below must. The message is
  // taken from the queue and not dispatched, so the parent window survives the check.
  EXPECT_FALSE(PeekMessageW(&msg, parent_, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  Slot<ErrorCall>(callback, 4)(callback, nullptr, L"https://host/x", -105);
  EXPECT_TRUE(PeekMessageW(&msg, parent_, WM_CLOSE, WM_CLOSE, PM_REMOVE));

  auto* manager = skein::LoomCoreWebviewManager::GetInstance();
  manager->SetMainWindow(parent_);
  // The cast comes before the conversion to void*, so that the address is that of the callback
  // base and its table, even if the manager has other bases.
  void* global = static_cast<KcCefGlobalCallBack*>(manager);
  using ConsoleCall = void(SLOT_CALL*)(void*, void*, const char*, const char*, int);
  using ContextCall = bool (*)(void*, void*);
  EXPECT_TRUE(Slot<ContextCall>(global, 0)(global, nullptr));
  // An ordinary console line must post nothing to the main window, while a line with the sign text
  // must post the click trigger.
  Slot<ConsoleCall>(global, 1)(global, nullptr, "page log", "https://host/x", 1);
  EXPECT_FALSE(PeekMessageW(&msg, parent_, WM_CLICKMINIAPP_TRIGGER, WM_CLICKMINIAPP_TRIGGER, PM_REMOVE));
  Slot<ConsoleCall>(global, 1)(global, nullptr, "hashInBase64", "https://host/x", 2);
  EXPECT_TRUE(PeekMessageW(&msg, parent_, WM_CLICKMINIAPP_TRIGGER, WM_CLICKMINIAPP_TRIGGER, PM_REMOVE));
  // The manager outlives this test but parent_ does not, so the handle must not stay with it.
  manager->SetMainWindow(nullptr);
}

// The first URL differs from the expected one only in the case of its scheme, the second only by
// an added "#x". Neither may count as the end of loading.
TEST_F(ViewTest, LoadEndComparesTheWholeUrlWithCase) {
  FakeBrowser browser(1);
  g_browser = &browser;
  skein::ShellWindowDelegateView view(kUrl, parent_, MakeFake);
  view.InitializeShellWindow();
  view.OnLoadEnd(nullptr, L"HTTPS://host/soft/launchMiniGame.html?mid=abcdefghijklmnopqr");
  view.OnLoadEnd(nullptr, L"https://host/soft/launchMiniGame.html?mid=abcdefghijklmnopqr#x");
  EXPECT_FALSE(view.loadEnded());
  view.OnLoadEnd(nullptr, kUrl);
  EXPECT_TRUE(view.loadEnded());
}

// InitializeShellWindow answers 0 both without a parent window and when the factory returns no
// browser; success is 1 in the other tests.
TEST_F(ViewTest, BrowserCreationFailures) {
  skein::ShellWindowDelegateView noParent(kUrl, nullptr, MakeFake);
  EXPECT_EQ(0, noParent.InitializeShellWindow());
  g_browser = nullptr;
  skein::ShellWindowDelegateView noBrowser(kUrl, parent_, MakeFake);
  EXPECT_EQ(0, noBrowser.InitializeShellWindow());
}

TEST_F(ViewTest, LoadErrorClosesTheParent) {
  FakeBrowser browser(1);
  g_browser = &browser;
  skein::ShellWindowDelegateView view(kUrl, parent_, MakeFake);
  view.InitializeShellWindow();
  // The URL holds printf conversions on purpose: it must be handled as plain text and never as a
  // format string.
  view.OnLoadError(nullptr, L"https://host/%s%n", -105);
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, parent_, WM_CLOSE, WM_CLOSE, PM_REMOVE));
}

TEST_F(ViewTest, LoadUrlOpensAfterASecondAndSizesTheBrowser) {
  FakeBrowser browser(1);
  g_browser = &browser;
  skein::ShellWindowDelegateView view(kUrl, parent_, MakeFake);
  view.InitializeShellWindow();
  DWORD start = GetTickCount();
  view.OnAfterCreated();  // starts the worker
  // Messages are pumped while waiting because the browser's windows belong to this thread, and a
  // call made on them from the worker can block until this thread handles messages. The wait gives
  // up after five seconds.
  while (browser.opened_.empty() && GetTickCount() - start < 5000) {
    Pump();
    Sleep(10);
  }
  DWORD elapsed = GetTickCount() - start;
  EXPECT_EQ(kUrl, browser.opened_);
  // The lower limit lies under the full second because GetTickCount advances in coarse steps; the
  // upper one leaves room for a busy machine.
  EXPECT_GE(elapsed, 900u);
  EXPECT_LE(elapsed, 3000u);
  // Sizing may come after the URL is opened, so messages are pumped for about another half second
  // before measuring.
  for (int i = 0; i < 50; ++i) {
    Pump();
    Sleep(10);
  }
  RECT rect;
  GetWindowRect(browser.window_, &rect);
  EXPECT_EQ(500, rect.right - rect.left);
  EXPECT_EQ(500, rect.bottom - rect.top);
}

TEST(LaunchUrl, HostPathAndId) {
  std::wstring url = skein::LaunchUrl(L"abcdefghijklmnopqr");
  EXPECT_EQ(0u, url.find(L"https://"));
  const std::wstring tail = L"/soft/launchMiniGame.html?mid=abcdefghijklmnopqr";
  ASSERT_GT(url.size(), tail.size() + 8);
  EXPECT_EQ(tail, url.substr(url.size() - tail.size()));
}

// The search runs the opposite way from what one might expect: the console text is looked for
// inside the word hashInBase64, ignoring case. So "inba" and even "h" count, while "xhashInBase64"
// or a trailing space make the text longer than the word and cannot match.
TEST(SignUpdateText, FoundInsideTheWord) {
  struct Case {
    const char* text;
    bool sign;
  };
  const Case kCases[] = {
      {"hashInBase64", true}, {"HASHINBASE64", true}, {"Base64", true}, {"inba", true},
      {"h", true},            {"xhashInBase64", false}, {"hashInBase64 ", false},
      {"hashInBase65", false}, {"sign complete", false},
      // An empty line is not a signal, though it is "found" in every word.
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.sign, skein::IsSignUpdateText(c.text));
  }
  EXPECT_FALSE(skein::IsSignUpdateText(nullptr));
}

}  // namespace
