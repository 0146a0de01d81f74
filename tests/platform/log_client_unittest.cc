/*
 * Exercises the client that writes log lines through a loaded library, from finding that library
 * to surviving a fault inside it. The loading tests use fixture libraries on disk and a registry
 * key, and SeenBy reads back what the good library received. Other client tests pass in
 * CountingLog, which counts calls and faults on demand. Whether a fault is swallowed or ends the
 * process hangs on the time stored in LastException.dat, so the fault tests either write that file
 * first or begin with a folder that has none.
 */
#include "platform/log_client.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry_path.h"
#include "tests/fixtures/fake_log_record.h"
#include "tests/test_support.h"

namespace {

// FIXTURE_DIR is a Unix path; Wine sees it through drive Z:.
std::wstring FixtureFolder(const char* kind) {
  return test::WinePath(std::string(FIXTURE_DIR) + "/log_" + kind);
}

template <size_t N>
void Fill(wchar_t (&buffer)[N], const std::wstring& text) {
  // wcsncpy fills the rest with zeros but adds no terminator when the text takes all N - 1 places,
  // so the last place is set by hand.
  wcsncpy(buffer, text.c_str(), N - 1);
  buffer[N - 1] = L'\0';
}

// GetModuleHandleW only finds a module that is loaded already, so LoadLogObject has to run first;
// otherwise this gives null. The record belongs to the library, and later writes show up through
// the same pointer.
const SeenRecord* SeenBy(const std::wstring& folder) {
  HMODULE module = GetModuleHandleW((folder + L"\\WdLogEx.dll").c_str());
  if (!module) return nullptr;
  auto seen = reinterpret_cast<const void* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "FixtureSeenRecord")));
  return seen ? static_cast<const SeenRecord*>(seen()) : nullptr;
}

TEST(BuildLibraryPath, FolderRules) {
  struct Case {
    std::wstring folder;
    bool ok;
    std::wstring path;
  };
  // The rule adds 13 to the folder's length, for the backslash, the 11 characters of WdLogEx.dll
  // and the terminator: 246 + 13 = 259 is still below 260.
  const std::wstring longest(246, L'a');
  const Case kCases[] = {
      {L"C:\\Suite", true, L"C:\\Suite\\WdLogEx.dll"},
      {L"C:\\Suite\\", true, L"C:\\Suite\\WdLogEx.dll"},
      {L"", false, L""},
      {longest, true, longest + L"\\WdLogEx.dll"},
      {longest + L"a", false, L""},  // 247 + 13 reaches 260
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "folder length " << c.folder.size());
    wchar_t path[MAX_PATH];
    EXPECT_EQ(c.ok, logging::BuildLibraryPath(c.folder.c_str(), path));
    // path starts out uninitialized, so this also needs a refused folder to leave an empty,
    // terminated string behind.
    EXPECT_EQ(c.path, std::wstring(path));
  }
}

TEST(LoadLogObject, OnlyALibraryThatGivesAnObjectStaysLoaded) {
  EXPECT_NE(nullptr, logging::LoadLogObject(FixtureFolder("good").c_str()));
  for (const char* kind : {"null", "noexport"}) {
    SCOPED_TRACE(kind);
    std::wstring folder = FixtureFolder(kind);
    EXPECT_EQ(nullptr, logging::LoadLogObject(folder.c_str()));
    // A library that was loaded but gave no object has to be released again, or its module would
    // still be found here.
    EXPECT_EQ(nullptr, GetModuleHandleW((folder + L"\\WdLogEx.dll").c_str()));
  }
  test::ScratchFolder empty;
  EXPECT_EQ(nullptr, logging::LoadLogObject(empty.path().c_str()));
}

// SearchLogObject uses the folder buffer both ways: it goes in with the program's folder and comes
// out with the folder where the library was found.
class SearchLogObjectTest : public testing::Test {
 protected:
  // The last element names a value, not a key: the location is the key's path, a backslash and the
  // value's name.
  void SetUp() override { location_ = key_.fullPath() + L"\\InstallDir"; }
  void PointRegistryAt(const std::wstring& folder) {
    // The size is in bytes and counts the terminator, as REG_SZ data should.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key_.key(), L"InstallDir", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))));
  }
  test::ScratchKey key_;
  std::wstring location_;
};

TEST_F(SearchLogObjectTest, ProgramFolderWinsOverTheRegistry) {
  PointRegistryAt(L"C:\\nowhere");
  wchar_t folder[MAX_PATH];
  Fill(folder, FixtureFolder("good"));
  EXPECT_NE(nullptr, logging::SearchLogObject(folder, location_.c_str()));
  EXPECT_EQ(FixtureFolder("good"), folder) << "the registry is read only when the first try fails";
}

TEST_F(SearchLogObjectTest, RegistryFolderIsTheSecondPlace) {
  PointRegistryAt(FixtureFolder("good"));
  test::ScratchFolder program;
  wchar_t folder[MAX_PATH];
  Fill(folder, program.path().substr(0, program.path().size() - 1));
  EXPECT_NE(nullptr, logging::SearchLogObject(folder, location_.c_str()));
  EXPECT_EQ(FixtureFolder("good"), folder);
}

TEST_F(SearchLogObjectTest, NeitherPlaceLeavesTheProgramFolder) {
  test::ScratchFolder program;
  const std::wstring programFolder = program.path().substr(0, program.path().size() - 1);
  wchar_t folder[MAX_PATH];

  Fill(folder, programFolder);  // no value in the registry
  EXPECT_EQ(nullptr, logging::SearchLogObject(folder, location_.c_str()));
  EXPECT_EQ(programFolder, folder);

  // A value of another type is no folder: nothing of it may end up in the buffer.
  const DWORD number = 0x00430043;
  // In memory the number is the bytes 43 00 43 00, which read as UTF-16 are the text CC without a
  // terminator. A reader that ignored the value's type would leave that text in the buffer.
  RegSetValueExW(key_.key(), L"InstallDir", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof number);
  EXPECT_EQ(nullptr, logging::SearchLogObject(folder, location_.c_str()));
  EXPECT_EQ(programFolder, folder);
}

TEST(ReadInstallFolder, LocationRules) {
  test::ScratchKey key;
  const std::wstring value = L"C:\\Suite";
  RegSetValueExW(key.key(), L"Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  const std::wstring overlong(400, L'x');
  RegSetValueExW(key.key(), L"Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(overlong.c_str()),
                 static_cast<DWORD>((overlong.size() + 1) * sizeof(wchar_t)));

  struct Case {
    std::wstring location;
    bool ok;
  };
  // A root has to match as a whole element, so HKEY_CURRENT_USERX is refused although it begins
  // with a known root. A root alone names no value. The 400 characters of Long don't fit the
  // buffer and must be refused, not cut.
  const Case kCases[] = {
      {key.fullPath() + L"\\Dir", true},
      {key.fullPath() + L"\\Missing", false},
      {key.fullPath() + L"\\Long", false},
      {L"HKEY_USERS\\" + key.subKey() + L"\\Dir", false},  // only two roots are known
      {L"HKEY_CURRENT_USER", false},
      {L"HKEY_CURRENT_USERX\\a\\b", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "location " << c.location.size() << " chars");
    // Text that no case stores, to show that a failed read writes nothing. The search tests above
    // need the same, since the program's folder has to stay in the buffer.
    wchar_t buffer[MAX_PATH] = L"untouched";
    EXPECT_EQ(c.ok, logging::ReadInstallFolder(c.location.c_str(), buffer));
    EXPECT_EQ(c.ok ? value : std::wstring(L"untouched"), buffer);
  }
}

class LogFaultFileTest : public testing::Test {
 protected:
  std::wstring FilePath() const { return folder_ / L"LastException.dat"; }
  // CREATE_ALWAYS empties an old file, so the file holds exactly these bytes. The handle must be
  // closed before PassFaultOn runs, as it was opened without sharing.
  void Store(const void* bytes, DWORD size) {
    HANDLE file = CreateFileW(FilePath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                              nullptr);
    DWORD written;
    WriteFile(file, bytes, size, &written, nullptr);
    CloseHandle(file);
  }
  void StoreTime(int64_t seconds) { Store(&seconds, sizeof seconds); }
  // Gives -1 unless the file has exactly 8 bytes. They are little-endian, so the loop starts at
  // the last: 01 followed by seven 00 gives 1. The text has one element per byte, and the mask
  // drops what widening may have added.
  int64_t StoredTime() {
    std::wstring bytes = test::ReadFileText(FilePath());
    if (bytes.size() != 8) return -1;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | (static_cast<unsigned>(bytes[i]) & 0xff);
    return static_cast<int64_t>(value);
  }
  test::ScratchFolder folder_;
  const int64_t now_ = 1800000000;
};

TEST_F(LogFaultFileTest, FirstFaultIsPassedOnAndRecorded) {
  EXPECT_TRUE(logging::PassFaultOn(folder_.path().c_str(), now_));
  EXPECT_EQ(now_, StoredTime());
}

TEST_F(LogFaultFileTest, TwelveHourRule) {
  struct Case {
    const char* name;
    int64_t stored;
    bool passOn;
  };
  // The limit is 12 * 3600 = 43200 seconds: an age of 43199 is swallowed, 43200 is passed on. A
  // time in the future gives a negative age and is swallowed. For INT64_MIN the age is too large
  // for an int64_t, so a plain subtraction would overflow, yet the answer has to be true.
  const Case kCases[] = {
      {"just now", 1800000000 - 1, false},
      {"one second short", 1800000000 - 43199, false},
      {"exactly twelve hours", 1800000000 - 43200, true},
      {"long ago", 1, true},
      {"in the future", 1800000000 + 100, false},
      {"lowest time", INT64_MIN, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StoreTime(c.stored);
    // The folder without its trailing backslash works the same.
    std::wstring folder = folder_.path().substr(0, folder_.path().size() - 1);
    EXPECT_EQ(c.passOn, logging::PassFaultOn(folder.c_str(), now_));
    // A swallowed fault leaves the stored time alone. The twelve hours thus run from the last
    // fault passed on, and a steady row of faults can't put off the next one forever.
    EXPECT_EQ(c.passOn ? now_ : c.stored, StoredTime());
  }
}

TEST_F(LogFaultFileTest, ShortFileCountsAsTimeZero) {
  const char bytes[3] = {1, 2, 3};
  // Fewer than 8 bytes are no usable time. Counted as 0 they lie long before now_, so the fault is
  // passed on and the file rewritten in full.
  Store(bytes, sizeof bytes);
  EXPECT_TRUE(logging::PassFaultOn(folder_.path().c_str(), now_));
  EXPECT_EQ(now_, StoredTime());
}

TEST_F(LogFaultFileTest, FileThatCannotBeOpenedMeansHandled) {
  // Time 1 alone would pass the fault on, as in the long ago case. The false below therefore comes
  // from the failed open: share mode 0 keeps others out while the handle lives.
  StoreTime(1);
  HANDLE held = CreateFileW(FilePath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_FALSE(logging::PassFaultOn(folder_.path().c_str(), now_));
  CloseHandle(held);
  EXPECT_EQ(1, StoredTime());
}

// The path's two limits, from their sentence: the library folder's branch
// is refused when the folder's length plus 18 reaches 260; an empty folder
// means the program's folder (its path cut just after the last backslash),
// refused when that prefix plus 17 reaches 260. A refused path means the
// fault is handled; a built one passes the first fault on and writes the file.
TEST(PassFaultOn, PathLimitsOfBothBranches) {
  test::ScratchFolder scratch;
  // The 18 is the backslash and the 17 characters of LastException.dat; a prefix already ends in
  // its backslash and adds only 17. So a folder of 241 and a prefix of 242 both give a path of
  // 259.
  const struct {
    const char* name;
    size_t length;  // of the folder given, or of the program's prefix
    bool givenFolder;
    bool passOn;
  } kCases[] = {
      {"folder of 241", 241, true, true},   {"folder of 242", 242, true, false},
      {"prefix of 242", 242, false, true},  {"prefix of 243", 243, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A folder of the length wanted, below the scratch folder: its length
    // without the trailing backslash for the folder's branch, with it for
    // the prefix's.
    const size_t folderLength = c.givenFolder ? c.length : c.length - 1;
    const std::wstring parent = scratch.path() + test::UniqueName();
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
    std::wstring folder = parent;
    ASSERT_LT(folder.size() + 2, folderLength);
    // One backslash and enough letters to land on the wanted length: from a parent of 60, a folder
    // of 241 needs 241 - 60 - 1 = 180 of them.
    folder += L'\\' + std::wstring(folderLength - folder.size() - 1, L'd');
    ASSERT_EQ(folderLength, folder.size());
    // Windows makes no folder whose path leaves no room for a file name
    // (248 characters), so the longest are left unmade: a refused path
    // must not need them.
    const bool made = CreateDirectoryW(folder.c_str(), nullptr) != 0;
    ASSERT_TRUE(made || !c.passOn) << GetLastError();
    const std::wstring file = folder + L"\\LastException.dat";
    const std::wstring program = folder + L"\\Pennant.exe";
    const bool passOn = c.givenFolder
                            ? logging::PassFaultOn(folder.c_str(), L"", 1800000000)
                            : logging::PassFaultOn(L"", program.c_str(), 1800000000);
    EXPECT_EQ(c.passOn, passOn);
    EXPECT_EQ(c.passOn, test::FileExists(file)) << "the file written where the path points";
    if (c.passOn) EXPECT_EQ(259u, file.size()) << "the longest path Windows opens";
    DeleteFileW(file.c_str());
    if (made) RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(parent.c_str());
  }
}

TEST(PassFaultOn, FolderTooLongMeansHandled) {
  std::wstring folder = L"C:\\" + std::wstring(239, L'x');  // 242 + 18 reaches 260
  EXPECT_FALSE(logging::PassFaultOn(folder.c_str(), 1800000000));
}

// A log object that counts its calls and can fault in any of them.
class CountingLog : public IWdLogEx {
 public:
  void __stdcall Entry0() override {}
  void __stdcall Entry1() override {}
  void __stdcall Entry2() override {}
  int32_t __stdcall Attach(const wchar_t*, const wchar_t*) override { return 1; }
  void __stdcall Entry4() override {}
  void __stdcall Entry5() override {}
  void __stdcall Entry6() override {}
  int32_t __stdcall IsLevelEnabled(int32_t) override {
    ++levelCalls;
    if (faultInLevel) Fault();
    if (raiseInLevel) RaiseException(raisedCode, 0, 0, nullptr);
    // A library may leave any error behind, as a real one's own calls do.
    SetLastError(0);
    return enabled;
  }
  int32_t __stdcall Write(const LogRecord*) override {
    ++writeCalls;
    if (faultInWrite) Fault();
    SetLastError(ERROR_INVALID_DATA);
    return 1;
  }
  // Address 0x10 lies in the lowest part of the address space, which Windows keeps unmapped, so
  // the write raises an access violation. The volatile access keeps the compiler from dropping it.
  static void Fault() {
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
  }
  int32_t enabled = 1;
  int levelCalls = 0;
  int writeCalls = 0;
  bool faultInLevel = false;
  bool faultInWrite = false;
  bool raiseInLevel = false;
  DWORD raisedCode = 0;
};

TEST(LogClient, WithoutLibraryEverythingIsOff) {
  LogClient client(nullptr, L"Pennant.exe", L"C:\\x");
  for (int level = 0; level <= 6; ++level) EXPECT_EQ(0, client.IsLevelEnabled(level));
  EXPECT_EQ(0, client.Write(nullptr, LOG_TRACE, 0, L"f", 1, L"fn", L"%d", 1));
  EXPECT_EQ(0, client.Write(nullptr, LOG_TRACE, 0, L"f", 1, L"fn", "%d", 1));
}

TEST(LogClient, RecordCarriesEveryField) {
  std::wstring folder = FixtureFolder("good");
  IWdLogEx* log = logging::LoadLogObject(folder.c_str());
  ASSERT_NE(nullptr, log);
  const SeenRecord* seen = SeenBy(folder);
  ASSERT_NE(nullptr, seen);

  const std::wstring longName(40, L'n');
  LogClient client(log, longName.c_str(), folder.c_str());
  EXPECT_EQ(1, client.IsLevelEnabled(LOG_TRACE));
  EXPECT_EQ(0, client.IsLevelEnabled(LOG_DEBUG));

  static volatile long siteTag = 0;
  EXPECT_EQ(1, client.Write(&siteTag, LOG_ERROR, 0, L"MiniAppMisc", 77, L"MiniAppMisc::Fn",
                            L"%s=%d, %S", L"wide", 42, "narrow"));
  EXPECT_STREQ(L"wide=42, narrow", seen->text);
  // The size and the entries as the library declares them, not as our header does.
  EXPECT_EQ(seen->expectedSize, seen->size);
  EXPECT_EQ(0, seen->wrongSlotCalls);
  EXPECT_EQ(LOG_ERROR, seen->level);
  EXPECT_EQ(0, seen->reserved);
  EXPECT_EQ(77, seen->line);
  EXPECT_EQ(&siteTag, seen->siteTag);
  EXPECT_STREQ(L"MiniAppMisc", seen->file);
  EXPECT_STREQ(L"MiniAppMisc::Fn", seen->function);
  EXPECT_EQ(longName.substr(0, 31), seen->module) << "module names are cut to 31 characters";

  // The narrow overload takes char formats and arguments; its text still reaches the library as
  // wide characters.
  EXPECT_EQ(1, client.Write(nullptr, LOG_INFO, 0, L"Pennant", 5, L"wWinMain", "%s:%u", "n", 9u));
  EXPECT_STREQ(L"n:9", seen->text);
  EXPECT_EQ(nullptr, seen->siteTag);

  // Outside text is an argument, never the format.
  EXPECT_EQ(1, client.Write(nullptr, LOG_TRACE, 0, L"f", 1, L"fn", L"%s", L"%s%n%x"));
  EXPECT_STREQ(L"%s%n%x", seen->text);
}

// A line that logs GetLastError() logs the caller's error, and the caller
// still has it after the line, whether or not the level is on.
TEST(LogClient, CallersLastErrorIsKept) {
  for (int32_t enabled : {0, 1}) {
    CountingLog log;
    log.enabled = enabled;
    LogClient client(&log, L"Pennant.exe", L"C:\\x");
    SetLastError(ERROR_FILE_NOT_FOUND);
    DWORD logged = 0;
    // CountingLog sets the error to 0 in the level query and to ERROR_INVALID_DATA in Write, so
    // the client has to save and restore it around both calls.
    if (client.IsLevelEnabled(LOG_TRACE)) {
      logged = GetLastError();
      client.Write(nullptr, LOG_TRACE, 0, L"f", 1, L"fn", L"%d", static_cast<int>(logged));
    } else {
      logged = GetLastError();
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), logged) << "level on: " << enabled;
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << "level on: " << enabled;
    EXPECT_EQ(1, log.levelCalls);
    EXPECT_EQ(enabled, log.writeCalls);
  }
}

class FaultGuardTest : public testing::Test {
 protected:
  // Without this file the first fault would count as one to pass on and would end the test process
  // itself.
  void SetUp() override {
    // A fault passed on a moment ago: the next ones are swallowed.
    int64_t now = logging::UnixTimeNow();
    HANDLE file = CreateFileW((folder_ / L"LastException.dat").c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(file, &now, sizeof now, &written, nullptr);
    CloseHandle(file);
  }
  test::ScratchFolder folder_;
  CountingLog log_;
};

TEST_F(FaultGuardTest, FaultInWriteTurnsLoggingOff) {
  LogClient client(&log_, L"Pennant.exe", folder_.path().c_str());
  log_.faultInWrite = true;
  EXPECT_EQ(1, client.IsLevelEnabled(LOG_TRACE));
  EXPECT_EQ(0, client.Write(nullptr, LOG_TRACE, 0, L"f", 1, L"fn", L"x"));
  EXPECT_TRUE(client.disabled());
  EXPECT_EQ(0, client.IsLevelEnabled(LOG_TRACE));
  EXPECT_EQ(0, client.Write(nullptr, LOG_TRACE, 0, L"f", 1, L"fn", "x"));
  EXPECT_EQ(1, log_.levelCalls) << "a disabled client no longer calls the library";
  EXPECT_EQ(1, log_.writeCalls);
}

TEST_F(FaultGuardTest, FaultInLevelQueryTurnsLoggingOff) {
  LogClient client(&log_, L"Pennant.exe", folder_.path().c_str());
  log_.faultInLevel = true;
  EXPECT_EQ(0, client.IsLevelEnabled(LOG_TRACE));
  EXPECT_TRUE(client.disabled());
  EXPECT_EQ(0, client.Write(nullptr, LOG_TRACE, 0, L"f", 1, L"fn", L"x"));
  EXPECT_EQ(0, log_.writeCalls);
}

// A fault raised with code 0 answers a level question as the level off does:
// the client is off all the same.
TEST_F(FaultGuardTest, FaultOfCodeZeroInLevelQueryTurnsLoggingOff) {
  LogClient client(&log_, L"Pennant.exe", folder_.path().c_str());
  // raisedCode stays 0, so the exception's code equals the answer for a level that is off. The
  // client must record the fault apart from the returned value.
  log_.raiseInLevel = true;
  EXPECT_EQ(0, client.IsLevelEnabled(LOG_TRACE));
  EXPECT_TRUE(client.disabled());
  EXPECT_EQ(0, client.IsLevelEnabled(LOG_TRACE));
  EXPECT_EQ(1, log_.levelCalls) << "a disabled client no longer calls the library";
}

// Run only as a child process, by PassedOnFaultEndsTheProcess.
TEST(LogFaultChild, DISABLED_WriteFaults) {
  wchar_t folder[MAX_PATH];
  if (!GetEnvironmentVariableW(L"PENNANT_FAULT_CHILD", folder, MAX_PATH))
    GTEST_SKIP() << "runs only as the child of PassedOnFaultEndsTheProcess";
  static CountingLog log;
  log.faultInWrite = true;
  LogClient client(&log, L"Pennant.exe", folder);
  // The folder handed over by the parent holds no LastException.dat, so this fault counts as the
  // first and is passed on.
  client.Write(nullptr, LOG_TRACE, 0, L"f", 1, L"fn", L"x");
  ExitProcess(99);  // not reached: the fault ends the process
}

TEST(LogFault, PassedOnFaultEndsTheProcess) {
  test::ScratchFolder folder;
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  // The quotes keep a path with blanks together. DISABLED_ tests run only with the first flag, and
  // the filter holds the child to that single test, so it can't start children of its own.
  std::wstring commandLine =
      L"\"" + std::wstring(program) +
      L"\" --gtest_also_run_disabled_tests --gtest_filter=LogFaultChild.DISABLED_WriteFaults";
  // Set before the start because a child gets its environment at creation, and removed straight
  // after, before an assertion can leave the test.
  SetEnvironmentVariableW(L"PENNANT_FAULT_CHILD", folder.path().c_str());
  PROCESS_INFORMATION child{};
  int64_t before = logging::UnixTimeNow();
  bool started = test::StartProgram(commandLine, CREATE_NO_WINDOW, &child);
  SetEnvironmentVariableW(L"PENNANT_FAULT_CHILD", nullptr);
  ASSERT_TRUE(started);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.hProcess, 60000));
  DWORD exitCode = 0;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // A process ended by an unhandled exception exits with the exception's code; had the fault been
  // swallowed, the code would be 99.
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), exitCode);

  // The child must write the time before it dies. The time has to lie between the second taken
  // before the start and the one after the end, both included.
  std::wstring bytes = test::ReadFileText(folder / L"LastException.dat");
  ASSERT_EQ(8u, bytes.size());
  uint64_t stored = 0;
  for (int i = 7; i >= 0; --i) stored = (stored << 8) | (static_cast<unsigned>(bytes[i]) & 0xff);
  EXPECT_GE(static_cast<int64_t>(stored), before);
  EXPECT_LE(static_cast<int64_t>(stored), logging::UnixTimeNow());
}

}  // namespace
