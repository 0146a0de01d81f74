#include "extraction/unzip_to_folder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "tests/extraction/faulty_files.h"
#include "tests/test_support.h"

namespace {

std::wstring Fixture(const char* name) {
  return test::WinePath(std::string(ZIP_FIXTURE_DIR) + "/" + name);
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every file and folder below root, relative, folders with a trailing backslash.
std::vector<std::wstring> Listing(const std::wstring& root, const std::wstring& prefix = L"") {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((root + prefix + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      names.push_back(prefix + name + L"\\");
      for (const std::wstring& inner : Listing(root, prefix + name + L"\\")) names.push_back(inner);
    } else {
      names.push_back(prefix + name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteText(const std::wstring& path, const char* text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  DWORD written;
  WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(file);
}

const std::vector<std::wstring> kPythonZipListing = {L"docs\\", L"docs\\deep\\",
                                                     L"docs\\deep\\data.bin", L"docs\\readme.txt",
                                                     L"empty.txt", L"top.txt"};

// The folder's listing, prefixed, as it appears among its parent's.
std::vector<std::wstring> Beside(const std::wstring& folder, const std::vector<std::wstring>& inside) {
  std::vector<std::wstring> all = {folder + L"\\"};
  for (const std::wstring& name : inside) all.push_back(folder + L"\\" + name);
  std::sort(all.begin(), all.end());
  return all;
}

FILETIME WriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

TEST(UnzipToFolder, ExtractsWithTheEntriesDates) {
  for (const char* name : {"python.zip", "infozip.zip"}) {
    SCOPED_TRACE(name);
    test::ScratchFolder root;
    const std::wstring target = root / L"cefresources\\";
    EXPECT_TRUE(UnzipToFolder(Fixture(name), target));
    const std::vector<std::wstring> expected = {L"docs\\", L"docs\\deep\\",
                                                L"docs\\deep\\data.bin", L"docs\\readme.txt",
                                                L"empty.txt", L"top.txt"};
    EXPECT_EQ(expected, Listing(target));
    EXPECT_EQ(L"top level file", test::ReadFileText(target + L"top.txt"));

    // The entry's time is local time.
    FILETIME written = WriteTime(target + L"docs\\readme.txt"), local;
    SYSTEMTIME time;
    FileTimeToLocalFileTime(&written, &local);
    FileTimeToSystemTime(&local, &time);
    EXPECT_EQ(2023, time.wYear);
    EXPECT_EQ(11, time.wMonth);
    EXPECT_EQ(5, time.wDay);
    EXPECT_EQ(14, time.wHour);
    EXPECT_EQ(30, time.wMinute);
    EXPECT_EQ(20, time.wSecond);
  }
}

TEST(UnzipToFolder, ExistingTargetsAreNeverWrittenAgain) {
  test::ScratchFolder root;
  const std::wstring target = root / L"r\\";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((target + L"docs").c_str(), nullptr));
  HANDLE file = CreateFileW((target + L"top.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, 0, nullptr);
  DWORD written;
  WriteFile(file, "mine", 4, &written, nullptr);
  CloseHandle(file);

  EXPECT_TRUE(UnzipToFolder(Fixture("python.zip"), target));
  EXPECT_EQ(L"mine", test::ReadFileText(target + L"top.txt"));
  EXPECT_TRUE(test::FileExists(target + L"docs\\readme.txt")) << "only the missing ones come";

  FILETIME before = WriteTime(target + L"docs\\readme.txt");
  Sleep(50);
  EXPECT_TRUE(UnzipToFolder(Fixture("python.zip"), target));
  FILETIME after = WriteTime(target + L"docs\\readme.txt");
  EXPECT_EQ(0, CompareFileTime(&before, &after));
}

TEST(UnzipToFolder, HostileNamesStayInside) {
  test::ScratchFolder root;
  const std::wstring target = root / L"inner\\r\\";
  ASSERT_TRUE(CreateDirectoryW((root / L"inner").c_str(), nullptr));
  EXPECT_TRUE(UnzipToFolder(Fixture("hostile.zip"), target));
  EXPECT_EQ(std::vector<std::wstring>{L"good.txt"}, Listing(target));
  EXPECT_EQ((std::vector<std::wstring>{L"inner\\", L"inner\\r\\", L"inner\\r\\good.txt"}),
            Listing(root.path()));
  EXPECT_FALSE(test::FileExists(L"C:\\drive.txt"));
  EXPECT_FALSE(test::FileExists(L"C:\\absolute.txt"));
}

TEST(UnzipToFolder, FailuresEndTheExtraction) {
  struct Case {
    const char* archive;
    std::vector<std::wstring> left;
  };
  const Case kCases[] = {
      // The target of the second entry is longer than 259 characters.
      {"longname.zip", {L"short.txt"}},
      // No folder entry for "sub": folders come only from folder entries.
      {"nofolders.zip", {}},
      // Inflates to more than it declares: nothing of it stays.
      {"bomb.zip", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.archive);
    test::ScratchFolder root;
    const std::wstring target = root / L"r\\";
    EXPECT_FALSE(UnzipToFolder(Fixture(c.archive), target));
    EXPECT_EQ(c.left, Listing(target)) << "no partial or temporary file is left";
    std::vector<std::wstring> beside = {L"r\\"};
    for (const std::wstring& name : c.left) beside.push_back(L"r\\" + name);
    EXPECT_EQ(beside, Listing(root.path())) << "nothing is left beside the folder";
  }
}

TEST(UnzipToFolder, LargeEntriesBetweenSmallOnes) {
  // Entries larger than what is inflated ahead are inflated while the next
  // small ones are inflated ahead: each file equals the one it was made from.
  test::ScratchFolder root;
  const std::wstring target = root / L"r\\";
  ASSERT_TRUE(UnzipToFolder(Fixture("mixed.zip"), target));
  const std::vector<std::wstring> expected = {L"after.txt", L"first.txt", L"large\\",
                                              L"large\\six.bin", L"last.txt", L"random.bin"};
  EXPECT_EQ(expected, Listing(target));
  for (const std::wstring& name : expected) {
    if (name.back() == L'\\') continue;
    std::wstring original = name;
    for (wchar_t& c : original)
      if (c == L'\\') c = L'/';
    const std::wstring made = test::ReadFileText(
        Fixture(("mixed/" + std::string(original.begin(), original.end())).c_str()));
    const std::wstring extracted = test::ReadFileText(target + name);
    EXPECT_TRUE(made == extracted) << made.size() << " bytes made, " << extracted.size()
                                   << " extracted: "
        << std::string(name.begin(), name.end());
  }
}

TEST(UnzipToFolder, LaunchersExtractingAtOnceMeetInOneWholeFolder) {
  const std::vector<std::wstring> expected = {L"docs\\", L"docs\\deep\\", L"docs\\deep\\data.bin",
                                              L"docs\\readme.txt", L"empty.txt", L"top.txt"};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    test::ScratchFolder root;
    const std::wstring target = root / L"cefresources\\";
    const std::wstring archive = Fixture("infozip.zip");
    std::vector<std::thread> launchers;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 4; ++i)
      launchers.emplace_back([&] { succeeded += UnzipToFolder(archive, target) ? 1 : 0; });
    for (std::thread& launcher : launchers) launcher.join();
    EXPECT_EQ(4, succeeded.load());
    EXPECT_EQ(expected, Listing(target));
    EXPECT_EQ(L"top level file", test::ReadFileText(target + L"top.txt"));
    std::vector<std::wstring> beside = {L"cefresources\\"};
    for (const std::wstring& name : expected) beside.push_back(L"cefresources\\" + name);
    EXPECT_EQ(beside, Listing(root.path())) << "no staging folder or temporary file is left";
  }
}

TEST(UnzipToFolder, EmptyFolderRule) {
  test::ScratchFolder root;
  const std::wstring target = root / L"r\\";
  // No archive: nothing happens at all.
  EXPECT_FALSE(UnzipToFolder(root / L"missing.zip", target));
  EXPECT_FALSE(IsFolder(target));
  // A file that is no archive: nothing either.
  HANDLE file = CreateFileW((root / L"junk.zip").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  DWORD written;
  WriteFile(file, "not a zip", 9, &written, nullptr);
  CloseHandle(file);
  EXPECT_FALSE(UnzipToFolder(root / L"junk.zip", target));
  EXPECT_FALSE(IsFolder(target));
}

// Publishing the staged folder is one move; a scanner holding a fresh file
// inside it makes that move fail. The extraction is never lost for it, and
// another launcher's folder that appeared meanwhile keeps its files.
TEST(UnzipToFolder, APublishThatFailsLosesNothing) {
  struct Case {
    const char* what;
    DWORD error;
    int times;
    bool otherLauncherPublishes;
    bool publishedWhole;  // a moment's hold is waited out: one move, not one per file
  };
  const Case kCases[] = {
      {"held for a moment", ERROR_SHARING_VIOLATION, 1, false, true},
      {"held throughout", ERROR_SHARING_VIOLATION, -1, false, false},
      {"refused throughout", ERROR_ACCESS_DENIED, -1, false, false},
      {"another launcher won", ERROR_ALREADY_EXISTS, 1, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ScratchFolder root;
    const std::wstring target = root / L"cefresources";
    test::Fault publish{test::FileOp::kMove, L"\\tree|", c.error, c.times};
    if (c.otherLauncherPublishes)
      publish.meanwhile = [&target] {
        CreateDirectoryW(target.c_str(), nullptr);
        WriteText(target + L"\\top.txt", "theirs");
      };
    std::vector<test::Fault> faults = {publish};
    // Files moved into the folder one by one would fail.
    if (c.publishedWhole)
      faults.emplace_back(test::FileOp::kMove, L"|" + target + L"\\", ERROR_WRITE_PROTECT, -1);
    test::FaultyFiles files(faults);
    EXPECT_TRUE(UnzipToFolder(Fixture("python.zip"), target + L"\\", files));
    EXPECT_LE(1, files.fired(0));
    EXPECT_EQ(kPythonZipListing, Listing(target + L"\\"));
    EXPECT_EQ(c.otherLauncherPublishes ? L"theirs" : L"top level file",
              test::ReadFileText(target + L"\\top.txt"));
    EXPECT_EQ(Beside(L"cefresources", kPythonZipListing), Listing(root.path()))
        << "no staging folder is left";
  }
}

// Names that Windows reads as devices, streams or other names give the same
// files whether the folder is new (staged through "\\?\" paths) or is there
// already (merged through ordinary paths): none of them.
// Only a file held open for a moment is waited for: a move refused with
// another error fails at once, where waiting could change nothing.
TEST(UnzipToFolder, OnlyAMomentsHoldIsWaitedOut) {
  struct Case {
    DWORD error;
    bool waited;
  };
  const Case kCases[] = {
      {ERROR_ACCESS_DENIED, true},   {ERROR_SHARING_VIOLATION, true},
      {ERROR_LOCK_VIOLATION, true},  {ERROR_DISK_FULL, false},
      {ERROR_WRITE_PROTECT, false},  {ERROR_PATH_NOT_FOUND, false},
      {ERROR_INVALID_NAME, false},   {ERROR_NOT_ENOUGH_MEMORY, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    test::ScratchFolder root;
    const std::wstring target = root / L"cefresources";
    // The folder's publication, refused every time.
    test::FaultyFiles files({{test::FileOp::kMove, L"\\tree|", c.error, -1}});
    UnzipToFolder(Fixture("python.zip"), target + L"\\", files);
    if (c.waited) {
      EXPECT_LT(1, files.fired(0)) << "tried again";
      EXPECT_GE(20, files.fired(0)) << "a few times, not without end";
    } else {
      EXPECT_EQ(1, files.fired(0)) << "failed at once";
    }
  }
}

// A stored archive of one entry, written as the format lays it out.
std::string StoredZip(const std::string& name, const std::string& data) {
  auto le = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  };
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                             static_cast<uInt>(data.size()));
  std::string local, central, end;
  le(local, 0x04034b50, 4), le(local, 20, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 4);
  le(local, crc, 4), le(local, data.size(), 4), le(local, data.size(), 4);
  le(local, name.size(), 2), le(local, 0, 2);
  local += name + data;
  le(central, 0x02014b50, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2);
  le(central, 0, 2), le(central, 0, 4), le(central, crc, 4), le(central, data.size(), 4);
  le(central, data.size(), 4), le(central, name.size(), 2), le(central, 0, 2), le(central, 0, 2);
  le(central, 0, 2), le(central, 0, 2), le(central, 0, 4), le(central, 0, 4);
  central += name;
  le(end, 0x06054b50, 4), le(end, 0, 2), le(end, 0, 2), le(end, 1, 2), le(end, 1, 2);
  le(end, central.size(), 4), le(end, local.size(), 4), le(end, 0, 2);
  return local + central + end;
}

// A target of exactly 259 characters extracts; one more fails the extraction.
TEST(UnzipToFolder, TargetLengthLimitIs259) {
  for (int over : {0, 1}) {
    SCOPED_TRACE(over);
    test::ScratchFolder root;
    const std::wstring target = root / L"cefresources";
    const size_t nameLength = 259 - (target.size() + 1) + over;
    ASSERT_LT(4u, nameLength);
    const std::string name = std::string(nameLength - 4, 'n') + ".txt";
    const std::wstring archive = root / L"long.zip";
    const std::string bytes = StoredZip(name, "at the limit");
    HANDLE file = CreateFileW(archive.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD written;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    const std::wstring path = target + L"\\" + std::wstring(name.begin(), name.end());
    ASSERT_EQ(259u + over, path.size());
    EXPECT_EQ(!over, UnzipToFolder(archive, target + L"\\"));
    EXPECT_EQ(!over, test::FileExists(path));
  }
}

TEST(UnzipToFolder, OddNamesAreRefusedOnBothPaths) {
  const std::vector<std::wstring> expected = {L"good.txt", L"ok\\", L"ok\\fine.txt", L"sub\\",
                                              L"sub\\ok.txt"};
  for (bool folderThere : {false, true}) {
    SCOPED_TRACE(folderThere ? "merged" : "staged");
    test::ScratchFolder root;
    const std::wstring target = root / L"r\\";
    if (folderThere) {
      ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
      WriteText(target + L"keep.txt", "mine");
    }
    EXPECT_TRUE(UnzipToFolder(Fixture("oddnames.zip"), target));
    std::vector<std::wstring> listing = Listing(target);
    if (folderThere) listing.erase(std::find(listing.begin(), listing.end(), L"keep.txt"));
    EXPECT_EQ(expected, listing);
    EXPECT_EQ(L"ok", test::ReadFileText(target + L"sub\\ok.txt"));
    EXPECT_EQ(Beside(L"r", folderThere ? std::vector<std::wstring>{L"good.txt", L"keep.txt",
                                                                   L"ok\\", L"ok\\fine.txt",
                                                                   L"sub\\", L"sub\\ok.txt"}
                                       : expected),
              Listing(root.path()));
  }
}

// A corrupt entry whose partial file cannot be deleted: no file appears under
// its name, in either path, so it is never taken for a whole one later.
TEST(UnzipToFolder, ACorruptEntryNeverAppearsUnderItsName) {
  struct Case {
    const char* what;
    bool folderThere;
    bool movedAsideFails;
  };
  const Case kCases[] = {{"staged", false, false},
                         {"staged, not even moved aside", false, true},
                         {"merged", true, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ScratchFolder root;
    const std::wstring target = root / L"r\\";
    if (c.folderThere) {
      ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
      WriteText(target + L"keep.txt", "mine");
    }
    std::vector<test::Fault> faults = {{test::FileOp::kDelete, L"", ERROR_ACCESS_DENIED, -1}};
    if (c.movedAsideFails)
      faults.emplace_back(test::FileOp::kMove, L"bad.txt|", ERROR_ACCESS_DENIED, -1);
    test::FaultyFiles files(faults);
    EXPECT_FALSE(UnzipToFolder(Fixture("corrupt.zip"), target, files));
    EXPECT_EQ(c.folderThere ? (std::vector<std::wstring>{L"first.txt", L"keep.txt"})
                            : std::vector<std::wstring>{L"first.txt"},
              Listing(target));
    EXPECT_EQ(L"first whole entry", test::ReadFileText(target + L"first.txt"));
  }
}

// Another launcher placed the same file between the check and the move: it is
// there, whole, and the extraction goes on with the next entries.
TEST(UnzipToFolder, LosingTheRaceForOneFileGoesOn) {
  test::ScratchFolder root;
  const std::wstring target = root / L"r\\";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  WriteText(target + L"keep.txt", "mine");
  test::Fault race{test::FileOp::kMove, L"|" + target + L"top.txt", ERROR_ALREADY_EXISTS, 1};
  race.meanwhile = [&target] { WriteText(target + L"top.txt", "theirs"); };
  test::FaultyFiles files({race});
  EXPECT_TRUE(UnzipToFolder(Fixture("python.zip"), target, files));
  EXPECT_EQ(1, files.fired(0));
  std::vector<std::wstring> expected = kPythonZipListing;
  expected.push_back(L"keep.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, Listing(target)) << "empty.txt comes after top.txt";
  EXPECT_EQ(L"theirs", test::ReadFileText(target + L"top.txt"));
  EXPECT_EQ(Beside(L"r", expected), Listing(root.path()));
}

// A read error of the disk behind the mapped archive, on the writer's thread
// or on the read-ahead's: a failed extraction, never a crash, and nothing
// that was written differs from the archive.
TEST(UnzipToFolder, AReadErrorOfTheArchiveIsAFailure) {
  constexpr DWORD kDeviceDataError = 0xC000009C;
  struct Case {
    const char* what;
    test::Fault::Thread thread;
    int pass;
  };
  // The writer reads the central directory (two reads), then inflates the
  // entries too large to be inflated ahead; the read-ahead reads the rest.
  const Case kCases[] = {{"opening", test::Fault::Thread::kTest, 0},
                         {"writer", test::Fault::Thread::kTest, 2},
                         {"read-ahead", test::Fault::Thread::kOther, 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ScratchFolder root;
    const std::wstring target = root / L"r\\";
    test::Fault fault{test::FileOp::kRead, L"", kDeviceDataError, -1, c.thread, c.pass};
    test::FaultyFiles files({fault});
    EXPECT_FALSE(UnzipToFolder(Fixture("mixed.zip"), target, files));
    EXPECT_LE(1, files.fired(0));
    for (const std::wstring& name : Listing(target)) {
      if (name.back() == L'\\') continue;
      std::wstring original = name;
      std::replace(original.begin(), original.end(), L'\\', L'/');
      EXPECT_TRUE(test::ReadFileText(Fixture(("mixed/" + std::string(original.begin(),
                                                                     original.end())).c_str())) ==
                  test::ReadFileText(target + name));
    }
    EXPECT_EQ(IsFolder(target) ? Beside(L"r", Listing(target)) : std::vector<std::wstring>{},
              Listing(root.path()));
  }
}

// No memory for an entry on the read-ahead thread: the writer inflates it
// itself and the extraction is whole.
TEST(UnzipToFolder, NoMemoryAheadIsNoFailure) {
  test::ScratchFolder root;
  const std::wstring target = root / L"r\\";
  test::FaultyFiles files(
      {{test::FileOp::kReserve, L"", ERROR_NOT_ENOUGH_MEMORY, -1, test::Fault::Thread::kOther}});
  ASSERT_TRUE(UnzipToFolder(Fixture("mixed.zip"), target, files));
  EXPECT_LE(3, files.fired(0));
  EXPECT_EQ((std::vector<std::wstring>{L"after.txt", L"first.txt", L"large\\", L"large\\six.bin",
                                       L"last.txt", L"random.bin"}),
            Listing(target));
  EXPECT_TRUE(test::ReadFileText(Fixture("mixed/random.bin")) ==
              test::ReadFileText(target + L"random.bin"));
}

// What holds without faults holds with them: the first failure of a write or
// a create ends the extraction, and leaves nothing half-made.
TEST(UnzipToFolder, AFailedWriteOrCreateEndsTheExtraction) {
  for (test::FileOp op : {test::FileOp::kWrite, test::FileOp::kCreate}) {
    SCOPED_TRACE(static_cast<int>(op));
    test::ScratchFolder root;
    const std::wstring target = root / L"r\\";
    // The third file of the archive.
    test::FaultyFiles files({{op, L"", ERROR_DISK_FULL, 1, test::Fault::Thread::kAny, 2}});
    EXPECT_FALSE(UnzipToFolder(Fixture("python.zip"), target, files));
    EXPECT_EQ((std::vector<std::wstring>{L"docs\\", L"docs\\deep\\", L"docs\\deep\\data.bin",
                                         L"docs\\readme.txt"}),
              Listing(target));
    EXPECT_EQ(Beside(L"r", Listing(target)), Listing(root.path()));
  }
}

// A launcher killed during an extraction leaves its staging folder behind;
// the next extraction beside the same folder removes it, and only it.
TEST(UnzipToFolder, StagingOfLaunchersThatAreGoneIsRemoved) {
  // A process that has ended: its id and start time name the folder.
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(test::StartProgram(L"cmd.exe /c exit 0", CREATE_NO_WINDOW, &child));
  WaitForSingleObject(child.hProcess, 30000);
  FILETIME created, exited, kernel, user;
  ASSERT_TRUE(GetProcessTimes(child.hProcess, &created, &exited, &kernel, &user));
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  FILETIME ourStart;
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &ourStart, &exited, &kernel, &user));
  auto owner = [](DWORD id, const FILETIME& start) {
    wchar_t text[64];
    swprintf(text, 64, L"%lx.%llx.1", id,
             (static_cast<unsigned long long>(start.dwHighDateTime) << 32) | start.dwLowDateTime);
    return std::wstring(text);
  };
  const std::wstring gone = L"cefresources.~pnz" + owner(child.dwProcessId, created);
  const std::wstring running = L"cefresources.~pnz" + owner(GetCurrentProcessId(), ourStart);
  const std::wstring otherFolders = L"other.~pnz" + owner(child.dwProcessId, created);
  // A running id whose start time was not known proves nothing: kept. One
  // whose known start differs was given to this process later: removed.
  const std::wstring startUnknown = L"cefresources.~pnz" + owner(GetCurrentProcessId(), FILETIME{});
  FILETIME earlier = ourStart;
  earlier.dwLowDateTime ^= 0x10000;
  const std::wstring idReused = L"cefresources.~pnz" + owner(GetCurrentProcessId(), earlier);

  test::ScratchFolder root;
  const std::wstring junk = L"cefresources.~pnzjunk";
  for (const std::wstring& folder : {gone, running, otherFolders, junk, startUnknown, idReused}) {
    ASSERT_TRUE(CreateDirectoryW((root / folder).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root / folder + L"\\tree").c_str(), nullptr));
    WriteText(root / folder + L"\\tree\\top.txt", "half");
    WriteText(root / folder + L"\\part1", "half");
  }
  EXPECT_TRUE(UnzipToFolder(Fixture("python.zip"), root / L"cefresources\\"));
  EXPECT_EQ(kPythonZipListing, Listing(root / L"cefresources\\"));
  for (const std::wstring& folder : {running, otherFolders, junk, startUnknown})
    EXPECT_TRUE(IsFolder(root / folder + L"\\tree")) << std::string(folder.begin(), folder.end());
  for (const std::wstring& folder : {gone, idReused})
    EXPECT_FALSE(IsFolder(root / folder)) << std::string(folder.begin(), folder.end());
}

}  // namespace
