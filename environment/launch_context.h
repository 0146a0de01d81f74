// What this start is for: the mini app, whether the window shows, where the
// start came from, and where the program itself lives. Filled once during
// start-up, read-only afterwards.
#pragma once

#include <string>
#include <vector>

struct LaunchContext {
  std::wstring miniAppId;
  bool showUi = false;
  std::wstring startFrom;
};

namespace MiniAppMisc {

// The id named by "/miniappid=" in the command line (empty if none); sets
// showUi and startFrom when their keys occur.
std::wstring ParseCmdLine(const wchar_t* commandLine);
// The 18-character id between the last "_" and the following "##" of the
// program's path without extension, or empty.
std::wstring GetMiniAppIdFromFileName();
// The program's folder with its trailing backslash.
std::wstring GetExeDir();

// The rules themselves, free of Win32.
std::wstring ApplyArguments(const std::vector<std::wstring>& arguments, LaunchContext& context);
std::wstring MiniAppIdFromPath(const std::wstring& pathWithoutExtension);

void SetMiniAppId(const std::wstring& id);
std::wstring GetMiniAppId();
std::wstring GetStartFrom();
bool ShowUi();
std::wstring GetExePath();

}  // namespace MiniAppMisc
