/*
 * Extracts prepared archives into scratch folders and compares the full listing with the expected
 * one, so that both missing and surplus files show. Where it matters, the folder around the target
 * is listed as well, to catch anything written or left beside it. Further tests cover dates,
 * targets that already exist, names that point elsewhere, failing archives, large entries and
 * several extractions at once.
 */
#include "browser/unzip_to_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/test_support.h"

namespace {

// ZIP_FIXTURE_DIR is a host path set by the build, so it is converted to one that Windows calls
// accept.
std::wstring Fixture(const char* name) {
  return test::WinePath(std::string(ZIP_FIXTURE_DIR) + "/" + name);
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // The failure value has all bits set, the directory bit included, so it must be ruled out before
  // that bit is tested.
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
  // The search order depends on the file system. Expected lists must be written in this sorted
  // order, which compares character codes.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives a zero time when the file cannot be read, as the structure starts zeroed.
FILETIME WriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

TEST(UnzipToFolder, ExtractsWithTheEntriesDates) {
  for (const char* name : {"python.zip", "infozip.zip"}) {
    SCOPED_TRACE(name);
    test::ScratchFolder root;
    // The target does not exist yet; the extraction has to create it.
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
    // Zip entries keep DOS times, which count seconds in steps of two, so an even number such as
    // 20 survives exactly.
    EXPECT_EQ(20, time.wSecond);
  }
}

// The target already holds a docs folder and a top.txt with other content. Both must be accepted
// as they are, and the extraction still succeeds and fills in the rest.
TEST(UnzipToFolder, ExistingTargetsAreNeverWrittenAgain) {
  test::ScratchFolder root;
  const std::wstring target = root / L"r\\";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((target + L"docs").c_str(), nullptr));
  HANDLE file = CreateFileW((target + L"top.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, 0, nullptr);
  DWORD written;
  WriteFile(file, "mine", 4, &written, nullptr);
  // The file was opened without sharing, so it has to be closed before the extraction and
  // ReadFileText can get at it.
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

// Entries whose names lead out of the target are passed over without failing the whole extraction,
// so the good one still arrives.
TEST(UnzipToFolder, HostileNamesStayInside) {
  test::ScratchFolder root;
  // The target lies two levels below the scratch folder, so a name that climbs one or two levels
  // lands where the second listing shows it.
  const std::wstring target = root / L"inner\\r\\";
  ASSERT_TRUE(CreateDirectoryW((root / L"inner").c_str(), nullptr));
  EXPECT_TRUE(UnzipToFolder(Fixture("hostile.zip"), target));
  EXPECT_EQ(std::vector<std::wstring>{L"good.txt"}, Listing(target));
  EXPECT_EQ((std::vector<std::wstring>{L"inner\\", L"inner\\r\\", L"inner\\r\\good.txt"}),
            Listing(root.path()));
  EXPECT_FALSE(test::FileExists(L"C:\\drive.txt"));
  EXPECT_FALSE(test::FileExists(L"C:\\absolute.txt"));
}

// Extraction stops at the first entry that fails and returns false, but files finished before it
// stay, such as short.txt.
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
    // Folders have no content to compare; the listing above has already covered them.
    if (name.back() == L'\\') continue;
    // The originals lie unpacked in the folder "mixed" with forward slashes: large\six.bin is
    // compared with mixed/large/six.bin.
    std::wstring original = name;
    for (wchar_t& c : original)
      if (c == L'\\') c = L'/';
    const std::wstring made = test::ReadFileText(
        Fixture(("mixed/" + std::string(original.begin(), original.end())).c_str()));
    const std::wstring extracted = test::ReadFileText(target + name);
    // A plain truth check keeps a mismatch from printing whole binary files; the sizes and the
    // name are reported instead.
    EXPECT_TRUE(made == extracted) << made.size() << " bytes made, " << extracted.size()
                                   << " extracted: "
        << std::string(name.begin(), name.end());
  }
}

// Four threads extract the same archive to the same target, eight times over because a race shows
// only now and then. Each call has to report success, including those that find the work already
// done by another.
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
    // The threads use succeeded, archive and target by reference, so they must finish before the
    // results are read and the round ends.
    for (std::thread& launcher : launchers) launcher.join();
    EXPECT_EQ(4, succeeded.load());
    EXPECT_EQ(expected, Listing(target));
    EXPECT_EQ(L"top level file", test::ReadFileText(target + L"top.txt"));
    std::vector<std::wstring> beside = {L"cefresources\\"};
    for (const std::wstring& name : expected) beside.push_back(L"cefresources\\" + name);
    EXPECT_EQ(beside, Listing(root.path())) << "no staging folder or temporary file is left";
  }
}

// An archive that is missing or cannot be read as one must not even create the target folder,
// unlike an archive that fails part way, which leaves the folder behind.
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

}  // namespace
