#include "sandbox/loombridge/chromium_page.h"

#include <cstring>

#include "sandbox/common/sandbox_world.h"

namespace {

constexpr DWORD kConnectMs = 5000;
constexpr DWORD kCommandMs = 10000;
// The value of net::ERR_FAILED, also reported for an unlisted error name, a crash, a lost
// connection and a navigation that could not be sent.
constexpr int kErrFailed = -2;

std::wstring Wide(const std::string& utf8) {
  // MultiByteToWideChar treats a zero length as an error, so empty text never reaches it.
  if (utf8.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], length);
  return out;
}

// Gathers six bits per character and emits a byte once eight are there. "TQ==" gives 19 and 16, so
// 1232 in 12 bits; shifted right by 4 that is 77, "M", and the 4 bits left over are dropped.
std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else continue;  // padding
    // Over a long input old bits fall off the top; at most the low 12 are still needed, and the
    // mask below removes the rest.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The fields must be finished JSON members, at least one, since they are set between commas as
// they stand.
void Record(const std::string& call, const std::string& fields) {
  sandbox::AppendRecord(L"browser.jsonl", "{\"call\": \"" + call + "\", " + fields +
                                              ", \"threadId\": " +
                                              std::to_string(GetCurrentThreadId()) +
                                              ", \"atMs\": " + std::to_string(sandbox::ClockMs()) +
                                              "}");
}

class Lock {
 public:
  explicit Lock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~Lock() { LeaveCriticalSection(section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

}  // namespace

ChromiumPage::ChromiumPage() { InitializeCriticalSection(&lock_); }

ChromiumPage::~ChromiumPage() {
  // The connection's handlers take the lock, so it is closed before the lock is deleted.
  connection_.Close();
  DeleteCriticalSection(&lock_);
}

// Matches the whole name: net::ERR_NAME_NOT_RESOLVED gives -105, a name outside the table -2.
int ChromiumPage::NetErrorCode(const std::string& errorText) {
  static const struct {
    const char* name;
    int code;
  } kCodes[] = {
      {"net::ERR_FAILED", -2},
      {"net::ERR_ABORTED", -3},
      {"net::ERR_TIMED_OUT", -7},
      {"net::ERR_CONNECTION_CLOSED", -100},
      {"net::ERR_CONNECTION_RESET", -101},
      {"net::ERR_CONNECTION_REFUSED", -102},
      {"net::ERR_CONNECTION_FAILED", -104},
      {"net::ERR_NAME_NOT_RESOLVED", -105},
      {"net::ERR_ADDRESS_UNREACHABLE", -109},
      {"net::ERR_CERT_COMMON_NAME_INVALID", -200},
      {"net::ERR_CERT_AUTHORITY_INVALID", -202},
      {"net::ERR_TOO_MANY_REDIRECTS", -310},
      {"net::ERR_INVALID_RESPONSE", -320},
      {"net::ERR_EMPTY_RESPONSE", -324},
      {"net::ERR_HTTP_RESPONSE_CODE_FAILURE", -379},
  };
  for (const auto& known : kCodes)
    if (errorText == known.name) return known.code;
  return kErrFailed;
}

bool ChromiumPage::Connect(int port, const std::string& path, std::string* failure) {
  connection_.SetHandlers(&ChromiumPage::OnMessage, &ChromiumPage::OnLost, this);
  if (!connection_.Open(port, path, kConnectMs, failure)) return false;
  json::Value version;
  return connection_.Call("Browser.getVersion", {}, "", kConnectMs, &version, failure);
}

bool ChromiumPage::OpenTarget(std::string* failure) {
  json::Value result;
  if (!connection_.Call("Target.createTarget", {{"url", "about:blank"}}, "", kCommandMs,
                        &result, failure))
    return false;
  targetId_ = json::Text(json::Member(result, "targetId"));
  if (!connection_.Call("Target.attachToTarget",
                        {{"targetId", targetId_}, {"flatten", true}}, "",
                        kCommandMs, &result, failure))
    return false;
  {
    Lock lock(&lock_);
    sessionId_ = json::Text(json::Member(result, "sessionId"));
  }
  // Console events only reach a session that enabled them before the page ran.
  return connection_.Call("Page.enable", {}, sessionId_, kCommandMs, nullptr, failure) &&
         connection_.Call("Runtime.enable", {}, sessionId_, kCommandMs, nullptr, failure) &&
         connection_.Call("Emulation.setDeviceMetricsOverride",
                          {{"width", 500}, {"height", 500}, {"deviceScaleFactor", 1}, {"mobile", false}},
                          sessionId_, kCommandMs, nullptr, failure);
}

void ChromiumPage::Navigate(const std::wstring& url) {
  // Held while sending, so that the answer is known as the navigation's.
  Lock lock(&lock_);
  // Frames known so far are the blank page's: their late stops are not this load's.
  frames_.clear();
  mainFrameId_.clear();
  url_ = url;
  navigating_ = true;
  mainLoaded_ = false;
  failed_ = false;
  navigateId_ = connection_.Send("Page.navigate", {{"url", sandbox::ToUtf8(url)}}, sessionId_);
  if (navigateId_ == 0) {
    failed_ = true;
    if (sink_) sink_->LoadError(url_, kErrFailed);
  }
}

void ChromiumPage::Mouse(const char* type, int x, int y, const char* button, int buttons) {
  json::Value params = {{"type", type}, {"x", x}, {"y", y}, {"button", button}, {"buttons", buttons}};
  if (std::strcmp(type, "mouseMoved") != 0) params["clickCount"] = 1;
  connection_.Send("Input.dispatchMouseEvent", params, sessionId_);
}

void ChromiumPage::Screenshot() {
  Lock lock(&lock_);
  screenshotId_ = connection_.Send("Page.captureScreenshot", {{"format", "png"}}, sessionId_);
}

void ChromiumPage::Close() {
  if (!targetId_.empty() && !connection_.lost()) {
    std::string failure;
    connection_.Call("Target.closeTarget", {{"targetId", targetId_}}, "",
                     3000, nullptr, &failure);
  }
  connection_.Close();
}

void ChromiumPage::OnMessage(void* context, const json::Value& message) {
  static_cast<ChromiumPage*>(context)->Handle(message);
}

void ChromiumPage::OnLost(void* context) {
  auto* self = static_cast<ChromiumPage*>(context);
  Record("DevToolsLost", "\"reason\": \"the browser's connection ended\"");
  // A core that goes away mid-load fails that load, as a crashed core would.
  self->ReportLoadError(kErrFailed);
}

// Checks and sets the flag under one lock, so that of two failures, such as a navigation error and
// then a crash, only the first is reported. Once the main frame has loaded, nothing is. The sink
// is called with a copy of the URL after the lock is released.
void ChromiumPage::ReportLoadError(int code) {
  std::wstring url;
  {
    Lock lock(&lock_);
    if (!navigating_ || mainLoaded_ || failed_) return;
    failed_ = true;
    url = url_;
  }
  if (sink_) sink_->LoadError(url, code);
}

void ChromiumPage::Handle(const json::Value& message) {
  if (json::Has(message, "id")) {
    int id = static_cast<int>(json::Integer(json::Member(message, "id")));
    int navigateId, screenshotId;
    {
      Lock lock(&lock_);
      navigateId = navigateId_;
      screenshotId = screenshotId_;
    }
    if (id == navigateId) {
      const std::string errorText =
          json::Text(json::Member(json::Member(message, "result"), "errorText"));
      if (!errorText.empty()) {
        Record("NavigateFailed", "\"errorText\": " + sandbox::Json(errorText));
        ReportLoadError(NetErrorCode(errorText));
      }
    } else if (id == screenshotId) {
      std::string png = Base64Decode(json::Text(json::Member(json::Member(message, "result"), "data")));
      std::wstring path = sandbox::RecordsFolder() + L"page.png";
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
        CloseHandle(file);
      }
      Record("Screenshot", "\"bytes\": " + std::to_string(png.size()));
    }
    return;
  }
  const std::string method = json::Text(json::Member(message, "method"));
  const json::Value& params = json::Member(message, "params");
  {
    Lock lock(&lock_);
    if (json::Text(json::Member(message, "sessionId")) != sessionId_) return;
  }
  if (method == "Page.frameNavigated") {
    const json::Value& frame = json::Member(params, "frame");
    Lock lock(&lock_);
    if (!navigating_) return;
    const std::string id = json::Text(json::Member(frame, "id"));
    frames_[id] = json::Text(json::Member(frame, "url")) + json::Text(json::Member(frame, "urlFragment"));
    if (!json::Has(frame, "parentId")) mainFrameId_ = id;
  } else if (method == "Page.frameStoppedLoading") {
    std::string url;
    {
      Lock lock(&lock_);
      auto found = frames_.find(json::Text(json::Member(params, "frameId")));
      if (!navigating_ || found == frames_.end() || failed_) return;
      url = found->second;
      // The browser's own error page is no page of the site.
      if (url.compare(0, 13, "chrome-error:") == 0) return;
      if (found->first == mainFrameId_) mainLoaded_ = true;
    }
    if (sink_) sink_->LoadEnd(Wide(url));
  } else if (method == "Runtime.consoleAPICalled") {
    std::string text;
    const json::Value& args = json::Member(params, "args");
    for (size_t i = 0; args.is_array() && i < args.size(); ++i) {
      const json::Value& arg = args[i];
      if (i) text += ' ';
      text += json::Text(json::Member(arg, "type")) == "string"
                  ? json::Text(json::Member(arg, "value"))
                  : json::Text(json::Member(arg, "description"));
    }
    if (sink_) sink_->Console(text);
  } else if (method == "Inspector.targetCrashed") {
    Record("TargetCrashed", "\"targetId\": " + sandbox::Json(targetId_));
    ReportLoadError(kErrFailed);
  }
}
