/*
 * Brings up the browser core for the launcher and takes it down again. Initialize puts the core's
 * files in place, loads the bridge and keeps its exports in members that CreateBrowser and
 * UninitCef call later. m_bInitialized records that a started core still has to be stopped. While
 * the core runs, its console text comes back through OnConsoleMessage, which passes a matching
 * text on to the main window as a posted message.
 */
#include "browser/loomcore_webview_manager.h"

#include <shlwapi.h>

#include "browser/launch_ids.h"
#include "extraction/unzip_to_folder.h"
#include "environment/discovery.h"
#include "environment/launch_context.h"
#include "platform/log_helper.h"
#include "platform/utils.h"

namespace skein {

namespace {

const wchar_t kSource[] = L"loomcore_webview_manager";
const wchar_t kInitialize[] = L"skein::LoomCoreWebviewManager::Initialize";

// A folder counts as existing too, and a path whose attributes cannot be read counts as absent.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives null when the export is missing. The step through void* avoids compiler warnings about
// casts between unlike function types.
template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

bool IsSignUpdateText(const char* text) {
  if (!text || !*text) return false;
  // The constant is searched for the text, not the reverse: "INBASE64" matches, while
  // "hashInBase64=1" does not.
  return StrStrIA("hashInBase64", text) != nullptr;
}

LoomCoreWebviewManager::LoomCoreWebviewManager()
    : m_componentList{L"LoomBridge.dll",   L"d3dcompiler_47.dll", L"libEGL.dll",
                      L"libGLESv2.dll",    L"loomcore.dll",       L"icudtl.dat",
                      L"natives_blob.bin", L"snapshot_blob.bin",  L"parleyweb.exe",
                      L"CefResources.data"} {}

LoomCoreWebviewManager::~LoomCoreWebviewManager() {
  // The core runs on threads of the bridge's: it stops before its code goes.
  UninitCef();
  if (m_bridgeModule) FreeLibrary(m_bridgeModule);
}

// Stops at the first failure but leaves earlier copies, which the next run skips. When no file is
// missing, an empty parleyFolder is no failure.
bool LoomCoreWebviewManager::CopyMissingComponents(const std::wstring& launcherFolder,
                                                   const std::wstring& parleyFolder) {
  for (const std::wstring& name : m_componentList) {
    if (Exists(launcherFolder + name)) continue;  // never replaced
    // Without Parley's folder the source would be relative to the current folder.
    if (parleyFolder.empty() || !CopyFileIntoPlace(parleyFolder + name, launcherFolder + name))
      return false;
  }
  return true;
}

bool LoomCoreWebviewManager::Initialize(HINSTANCE instance) {
  const std::wstring launcherFolder = MiniAppMisc::GetExeDir();
  if (!CopyMissingComponents(launcherFolder, MiniAppMisc::GetParleyInstallFolder())) {
    LOG_TRACE(kSource, kInitialize, L"copySkeinComponent failed!");
    return false;
  }

  // Unpacked before the core starts, because Func_initCef is given this folder.
  const std::wstring resources = launcherFolder + L"cefresources\\";
  UnzipToFolder(launcherFolder + L"CefResources.data", resources);

  const std::wstring bridge = launcherFolder + L"LoomBridge.dll";
  // The answer here is false unless an earlier call has started the core.
  if (!Exists(launcherFolder + L"loomcore.dll") || !Exists(bridge)) return m_bInitialized;

  m_bridgeModule = LoadLibraryW(bridge.c_str());
  if (!m_bridgeModule) {
    LOG_TRACE(kSource, kInitialize, L"load loombridge dll failed!");
    return false;
  }
  Func_initCef = Export<Func_initCef_t>(m_bridgeModule, "Func_initCef");
  Func_uninitCef = Export<Func_uninitCef_t>(m_bridgeModule, "Func_uninitCef");
  Func_createBrowser = Export<Func_createBrowser_t>(m_bridgeModule, "Func_createBrowser");
  Func_getBridgeVersion = Export<Func_getBridgeVersion_t>(m_bridgeModule, "Func_getBridgeVersion");
  Func_setGlobalCallBack =
      Export<Func_setGlobalCallBack_t>(m_bridgeModule, "Func_setGlobalCallBack");

  // The pointers are tested first, so the version is asked only when the exports are all there. On
  // a mismatch the bridge stays loaded until the destructor frees it.
  if (Func_initCef && Func_uninitCef && Func_createBrowser && Func_getBridgeVersion &&
      Func_setGlobalCallBack && Func_getBridgeVersion() == kLoomBridgeVersion) {
    // Registered before the start, so that callbacks raised during Func_initCef already have a
    // receiver.
    Func_setGlobalCallBack(this);
    const std::wstring logFile = launcherFolder + L"cef.log";
    if (Func_initCef(instance, kLoomLocale, resources.c_str(), L"", logFile.c_str(), 0,
                     kLoomUserAgent) == -1)
      m_bInitialized = true;
  }
  return m_bInitialized;
}

// A true flag implies that Func_uninitCef was found, so it needs no test. Clearing the flag makes
// a later call, such as the destructor's, do nothing.
void LoomCoreWebviewManager::UninitCef() {
  if (!m_bInitialized) return;
  Func_uninitCef();
  m_bInitialized = false;
}

BrowserBase* LoomCoreWebviewManager::CreateBrowser(HWND parent) {
  return Func_createBrowser ? Func_createBrowser(parent, 0) : nullptr;
}

bool LoomCoreWebviewManager::OnContextInitialized(void*) { return true; }

void LoomCoreWebviewManager::OnConsoleMessage(void*, const char* text, const char*, int) {
  // May run on a thread of the core's own: it only logs and posts.
  LOG_TRACE(kSource, L"skein::LoomCoreWebviewManager::OnConsoleMessage", "%s", text ? text : "");
  // Posting does not wait for the main window, so the core's thread is not held up. SetMainWindow
  // must come first: with a null window the message would go to the calling thread's own queue.
  if (IsSignUpdateText(text)) PostMessageW(m_mainWnd, WM_CLICKMINIAPP_TRIGGER, 0, 0);
}

}  // namespace skein
