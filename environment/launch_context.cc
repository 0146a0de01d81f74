#include "environment/launch_context.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "platform/log_helper.h"

namespace MiniAppMisc {

namespace {

LaunchContext g_launchContext;
std::wstring g_exePath;
std::wstring g_exeDir;

}  // namespace

std::wstring ParseCmdLine(const wchar_t* commandLine) {
  const wchar_t* text = commandLine ? commandLine : L"";
  LOG_TRACE(L"MiniAppMisc", L"MiniAppMisc::ParseCmdLine", L"%s", text);

  int count = 0;
  LPWSTR* elements = CommandLineToArgvW(text, &count);
  if (!elements) return {};
  std::vector<std::wstring> arguments(elements, elements + count);
  LocalFree(elements);
  return ApplyArguments(arguments, g_launchContext);
}

std::wstring GetMiniAppIdFromFileName() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  PathRemoveExtensionW(path);
  return MiniAppIdFromPath(path);
}

std::wstring GetExeDir() {
  if (g_exeDir.empty()) {
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t canonical[MAX_PATH] = {};
    if (length != 0 && length < MAX_PATH && PathCanonicalizeW(canonical, path)) {
      g_exePath = canonical;
      PathRemoveFileSpecW(canonical);
      if (PathAddBackslashW(canonical)) g_exeDir = canonical;
    }
  }
  return g_exeDir;
}

void SetMiniAppId(const std::wstring& id) { g_launchContext.miniAppId = id; }
std::wstring GetMiniAppId() { return g_launchContext.miniAppId; }
std::wstring GetStartFrom() { return g_launchContext.startFrom; }
bool ShowUi() { return g_launchContext.showUi; }
std::wstring GetExePath() { return g_exePath; }

}  // namespace MiniAppMisc
