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
//
// Each command is in the file of its job (sandboxctl.h lists them).
#include <windows.h>

#include <cwchar>
#include <string>

#include "sandbox/sandboxctl/sandboxctl.h"

using namespace sandboxctl;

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
