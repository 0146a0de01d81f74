// The world's helper's commands, one job to a file: the launch and its wait
// (launch.cc), the prompts, the UI driver and other programs' windows
// (prompts.cc), shortcuts (shortcuts.cc), registry reads and the objects a
// world holds (held.cc), the world's readiness (ready.cc). sandboxctl.cc
// dispatches them; its head says what each command does.
#pragma once

#include <string>

namespace sandboxctl {

// launch.cc
int RunLauncher(const std::wstring& killWhen);
int StartProgram(const std::wstring& exe);
// prompts.cc
int AnswerPrompts(int argc, wchar_t** argv);
int DoUi();
int ShowOtherWindows(int count, wchar_t** classNames);
// shortcuts.cc
int MakeShortcut(const wchar_t* name, const wchar_t* target, const wchar_t* arguments);
int ReadShortcuts();
// held.cc
int ReadEntry(const wchar_t* key);
int ReadPendingRenames();
int Collect(const wchar_t* entryKey);
int DenyWrite(const wchar_t* key);
int PublishSwitches(const wchar_t* hex, const wchar_t* givenCount);
int HoldFile(const wchar_t* path);
int HoldMutex(const wchar_t* name);
// ready.cc
bool CheckReady(int argc, wchar_t** argv);

}  // namespace sandboxctl
