/*
 * Runs the file, resource, process and string helpers against the real system. Files are made in
 * scratch folders and read back to check the result, and the resources come from the test program
 * itself, which must carry RT_RCDATA 1 with known text and RT_RCDATA 2 with no bytes. The helpers
 * that start programs do not wait for them, so those tests poll for a marker file that the started
 * command writes. The test with a held target also needs full access to the Session Manager key
 * under HKEY_LOCAL_MACHINE.
 */
#include "platform/utils.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// INVALID_FILE_ATTRIBUTES has all bits set, so without the first comparison a missing path would
// pass the directory test.
bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(CreateFolderPath, MakesEveryMissingFolder) {
  test::ScratchFolder root;
  EXPECT_TRUE(CreateFolderPath(root / L"a\\b\\c"));
  EXPECT_TRUE(IsFolder(root / L"a\\b\\c"));
  EXPECT_TRUE(CreateFolderPath(root / L"a\\b\\c\\")) << "a trailing backslash changes nothing";
  EXPECT_TRUE(CreateFolderPath(L"C:\\"));
}

TEST(CreateFolderPath, Refusals) {
  test::ScratchFolder root;
  ASSERT_TRUE(WriteBufferToFile("x", 1, root / L"file"));
  EXPECT_FALSE(CreateFolderPath(root / L"file\\below")) << "a file where a folder should be";
  EXPECT_FALSE(CreateFolderPath(L""));
  // Only a path that starts at a drive's root is accepted. L"C:relative" names a drive but still
  // depends on the current folder of that drive.
  EXPECT_FALSE(CreateFolderPath(L"relative\\path"));
  EXPECT_FALSE(CreateFolderPath(L"\\\\server\\share\\x"));
  EXPECT_FALSE(CreateFolderPath(L"C:relative"));
}

TEST(WriteBufferToFile, WritesAndReplaces) {
  test::ScratchFolder root;
  EXPECT_TRUE(WriteBufferToFile("first", 5, root / L"f"));
  // The second text is shorter on purpose: if the file were not truncated, it would read "2ndst".
  EXPECT_TRUE(WriteBufferToFile("2nd", 3, root / L"f"));
  EXPECT_EQ(L"2nd", test::ReadFileText(root / L"f"));
  EXPECT_FALSE(WriteBufferToFile("x", 1, root / L"missing\\f"));
}

TEST(MakeTempFilePath, NewEmptyFile) {
  std::wstring path = MakeTempFilePath();
  ASSERT_FALSE(path.empty());
  std::wstring name = path.substr(path.rfind(L'\\') + 1);
  EXPECT_EQ(0u, name.find(L"Nat")) << "the system keeps three characters of the prefix";
  EXPECT_EQ(L"", test::ReadFileText(path));
  // The first file is deleted only after this call, so its name is still taken when the second one
  // is chosen.
  EXPECT_NE(path, MakeTempFilePath());
  DeleteFileW(path.c_str());
}

// A null module means the executable that is running, so the resource must be linked into the test
// program.
HRSRC TestResource() { return FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_RCDATA); }

TEST(WriteResourceToFile, WritesTheResourceBytes) {
  test::ScratchFolder root;
  ASSERT_NE(nullptr, TestResource());
  EXPECT_TRUE(WriteResourceToFile(root / L"r.bin", TestResource()));
  std::wstring bytes = test::ReadFileText(root / L"r.bin");
  // Only the 27 characters of known text are compared here. The size check below covers the rest,
  // and relies on ReadFileText giving one character for each byte.
  EXPECT_EQ(std::wstring(L"resource bytes for the test", 27), bytes.substr(0, 27));
  EXPECT_EQ(SizeofResource(nullptr, TestResource()), bytes.size());
}

TEST(WriteResourceToFile, HeldTargetGoesThroughATemporaryFile) {
  test::ScratchFolder root;
  const std::wstring target = root / L"held.bin";
  ASSERT_TRUE(WriteBufferToFile("old", 3, target));
  // Held without any sharing: neither a write nor an immediate move gets through.
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_TRUE(WriteResourceToFile(target, TestResource())) << "the move is scheduled";
  CloseHandle(held);
  // The handle is closed by now, yet the old text is still there: success above meant that the
  // move waits for a restart, not that the target was replaced.
  EXPECT_EQ(L"old", test::ReadFileText(target));

  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                          0, KEY_ALL_ACCESS, &key));
  wchar_t pending[4096] = {};
  // One character is held back from the size, so the zeroed end of the buffer still terminates the
  // list if the value fills the rest.
  DWORD bytes = sizeof pending - sizeof(wchar_t);
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(pending), &bytes));
  // Pairs of source and target; find ours and check its source is a NatterRes file.
  bool found = false;
  // Each pass covers one pair: the body moves entry on to the target, and the loop's own step then
  // skips past it.
  for (const wchar_t* entry = pending; *entry; entry += wcslen(entry) + 1) {
    const wchar_t* next = entry + wcslen(entry) + 1;
    if (std::wstring(next).find(L"held.bin") != std::wstring::npos) {
      found = std::wstring(entry).find(L"Nat") != std::wstring::npos;
      DeleteFileW(entry + (wcsncmp(entry, L"\\??\\", 4) == 0 ? 4 : 0));
      break;
    }
    if (!*next) break;
    entry = next;
  }
  EXPECT_TRUE(found);
  RegDeleteValueW(key, L"PendingFileRenameOperations");
  RegCloseKey(key);
}

TEST(WriteResourceToFile, EmptyResourceWritesNothing) {
  test::ScratchFolder root;
  HRSRC empty = FindResourceW(nullptr, MAKEINTRESOURCEW(2), RT_RCDATA);
  ASSERT_NE(nullptr, empty);
  // The two assertions tell an empty resource from a missing one, so the refusal below can only be
  // about the size.
  ASSERT_EQ(0u, SizeofResource(nullptr, empty));
  EXPECT_FALSE(WriteResourceToFile(root / L"empty.bin", empty));
  EXPECT_FALSE(test::FileExists(root / L"empty.bin"));
}

// The target never exists in part: a copy cut short would count as present
// for ever. A watcher sees it only whole, or not at all, while a large copy
// runs; a target that another process placed meanwhile counts as copied.
struct Watch {
  std::wstring path;
  // Set before the watcher starts and not changed afterwards, so it needs no interlocked access.
  DWORD wholeSize = 0;
  volatile LONG stop = 0;
  volatile LONG partial = 0;
  volatile LONG looks = 0;
};

// Polls the target's size until told to stop. While the file is absent the query fails, which
// counts as a look but not as a partial one. Comparing the low 32 bits of the size is enough for a
// file of 48 MB.
DWORD WINAPI WatchTarget(void* context) {
  auto* watch = static_cast<Watch*>(context);
  while (!watch->stop) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(watch->path.c_str(), GetFileExInfoStandard, &data) &&
        data.nFileSizeLow != watch->wholeSize)
      InterlockedIncrement(&watch->partial);
    InterlockedIncrement(&watch->looks);
  }
  return 0;
}

TEST(CopyFileIntoPlace, WholeOrNotAtAll) {
  test::ScratchFolder source, target;
  // 48 << 20 is 50331648 bytes, large enough for the watcher to get many looks in while the copy
  // runs.
  const std::string bytes(48 << 20, 'c');
  ASSERT_TRUE(WriteBufferToFile(bytes.data(), static_cast<DWORD>(bytes.size()), source / L"core.dll"));

  Watch watch;
  watch.path = target / L"core.dll";
  watch.wholeSize = static_cast<DWORD>(bytes.size());
  HANDLE watcher = CreateThread(nullptr, 0, WatchTarget, &watch, 0, nullptr);
  ASSERT_NE(nullptr, watcher);
  while (watch.looks == 0) Sleep(1);
  EXPECT_TRUE(CopyFileIntoPlace(source / L"core.dll", target / L"core.dll"));
  // The counters are read only after the watcher has ended, so the last look is included.
  InterlockedExchange(&watch.stop, 1);
  WaitForSingleObject(watcher, INFINITE);
  CloseHandle(watcher);
  EXPECT_EQ(0, watch.partial) << "seen in part " << watch.partial << " of " << watch.looks << " looks";
  HANDLE copied = CreateFileW((target / L"core.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, copied);
  EXPECT_EQ(bytes.size(), GetFileSize(copied, nullptr));
  CloseHandle(copied);

  // Placed by someone else while this copy ran: kept, and success.
  const std::string other = "placed by another launcher";
  ASSERT_TRUE(WriteBufferToFile(other.data(), static_cast<DWORD>(other.size()), target / L"icudtl.dat"));
  // The source holds 48 MB of other bytes, so finding the short text afterwards proves that the
  // existing target was not overwritten.
  EXPECT_TRUE(CopyFileIntoPlace(source / L"core.dll", target / L"icudtl.dat"));
  EXPECT_EQ(std::wstring(other.begin(), other.end()), test::ReadFileText(target / L"icudtl.dat"));
  EXPECT_FALSE(CopyFileIntoPlace(source / L"missing.dll", target / L"missing.dll"));

  // No temporary file is left behind.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((target / L"*.tmp").c_str(), &found);
  EXPECT_EQ(INVALID_HANDLE_VALUE, search);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

TEST(GetWindowsDrive, DriveOfTheWindowsFolder) {
  std::wstring drive = L"unchanged";
  ASSERT_TRUE(GetWindowsDrive(drive));
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  // For a Windows folder of C:\Windows the drive is "C:", two characters without a backslash.
  EXPECT_EQ(std::wstring(windows, 2), drive);
  EXPECT_EQ(L':', drive[1]);
}

TEST(RunCommandLine, StartsWithoutWaiting) {
  test::ScratchFolder root;
  const std::wstring marker = root / L"ran.txt";
  EXPECT_TRUE(RunCommandLine(L"cmd.exe /c echo ran> \"" + marker + L"\""));
  // Waits up to 200 times 50 ms, ten seconds in all, and stops as soon as the marker appears.
  for (int i = 0; i < 200 && !test::FileExists(marker); ++i) Sleep(50);
  EXPECT_TRUE(test::FileExists(marker));
  EXPECT_FALSE(RunCommandLine(L"C:\\no\\such\\program.exe"));
}

TEST(ShellRun, StartsThroughTheShell) {
  EXPECT_FALSE(ShellRun(nullptr, nullptr));
  EXPECT_FALSE(ShellRun(L"", nullptr));
  {
    // The shell tells the user about a missing file itself.
    test::BoxCloser closer;
    EXPECT_FALSE(ShellRun(L"C:\\no\\such\\program.exe", nullptr));
    EXPECT_EQ(1, closer.closed());
  }
  test::ScratchFolder root;
  const std::wstring marker = root / L"shell.txt";
  EXPECT_TRUE(ShellRun(L"cmd.exe", (L"/c echo ran> \"" + marker + L"\"").c_str()));
  for (int i = 0; i < 200 && !test::FileExists(marker); ++i) Sleep(50);
  EXPECT_TRUE(test::FileExists(marker));
}

TEST(FormatString, Forms) {
  std::wstring out;
  FormatString(out, L"%s-%d", L"a", 5);
  EXPECT_EQ(L"a-5", out);

  FormatString(out, L"%s", L"");
  EXPECT_EQ(L"a-5", out) << "an empty result leaves the previous text";

  // With the angle brackets the result has 3002 characters.
  const std::wstring longText(3000, L'z');
  FormatString(out, L"<%s>", longText.c_str());
  EXPECT_EQ(L"<" + longText + L">", out) << "longer than the stack buffer";

  // 1023 characters and a terminator fill 1024 places, while 1024 characters need 1025. The two
  // cases stand on either side of that edge.
  const std::wstring exact(1023, L'y');
  FormatString(out, L"%s", exact.c_str());
  EXPECT_EQ(exact, out);
  const std::wstring over(1024, L'x');
  FormatString(out, L"%s", over.c_str());
  EXPECT_EQ(over, out);

  // Positional arguments, as the C runtime's _vswprintf_p takes them, on
  // both paths: the stack buffer and the heap.
  FormatString(out, L"%2$s/%1$d/%2$s %3$I64d", 7, L"ab", 123456789012LL);
  // Argument 2 is used twice and argument 1 between its uses. The third value does not fit in 32
  // bits, so a narrower read would show.
  EXPECT_EQ(L"ab/7/ab 123456789012", out);
  FormatString(out, L"%2$s<%1$s>", longText.c_str(), L"x");
  EXPECT_EQ(L"x<" + longText + L">", out);
  // A malformed format is a formatting error: the text stays, the process too.
  out = L"kept";
  // Positional and plain specifiers may not be mixed in one format, which is what makes this one
  // malformed.
  FormatString(out, L"%1$s %s", L"a", L"b");
  EXPECT_EQ(L"kept", out);

  // An empty or null format clears the text, unlike the "%s" with an empty argument above, which
  // leaves it alone.
  FormatString(out, L"");
  EXPECT_EQ(L"", out) << "an empty format clears";
  out = L"keep";
  FormatString(out, nullptr);
  EXPECT_EQ(L"", out);
}

TEST(ToAnsi, Conversions) {
  EXPECT_EQ("abc", ToAnsi(std::wstring(L"abc")));
  EXPECT_EQ("ab", ToAnsi(L"abc", 2));
  EXPECT_EQ("", ToAnsi(std::wstring()));
  EXPECT_EQ("", ToAnsi(L"", 0));
  EXPECT_EQ("", ToAnsi(nullptr));
  // The expected string needs its explicit length too: built from the literal alone it would end
  // after "a".
  EXPECT_EQ(std::string("a\0b", 3), ToAnsi(L"a\0b", 3)) << "a length counts past terminators";
}

}  // namespace
