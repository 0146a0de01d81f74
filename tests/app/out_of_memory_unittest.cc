// How the program ends: exit code 8 (ERROR_NOT_ENOUGH_MEMORY) when memory
// runs out, and only then. Each case runs the fixture program, linked with
// the program's own out_of_memory.cc and its wraps, in a process of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/test_support.h"

namespace {

struct Ended {
  DWORD exitCode;
  std::string standardError;
};

Ended RunEnding(const std::wstring& mode) {
  test::ScratchFolder folder;
  const std::wstring errors = folder.path() + L"stderr.txt";
  PROCESS_INFORMATION child{};
  const std::wstring commandLine = L"\"" + test::WinePath(ENDING_PROGRAM_EXE) + L"\" " + mode +
                                   L" \"" + errors + L"\"";
  if (!test::StartProgram(commandLine, CREATE_NO_WINDOW, &child)) return {~0u, "not started"};
  WaitForSingleObject(child.hProcess, 60000);
  Ended ended{};
  GetExitCodeProcess(child.hProcess, &ended.exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  std::ifstream file(errors.c_str(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  ended.standardError = text.str();
  return ended;
}

constexpr DWORD kOutOfMemory = ERROR_NOT_ENOUGH_MEMORY;

TEST(OutOfMemory, AnAllocationThatCannotBeMetEndsWithEight) {
  for (const wchar_t* mode : {L"malloc", L"new", L"aligned-new", L"realloc", L"abort"}) {
    SCOPED_TRACE(testing::Message() << std::string(mode, mode + wcslen(mode)));
    const Ended ended = RunEnding(mode);
    EXPECT_EQ(kOutOfMemory, ended.exitCode);
    EXPECT_EQ("", ended.standardError) << "ended at once, quietly";
  }
}

TEST(OutOfMemory, AskedForAllocationsAnswerNull) {
  // std::nothrow, and calloc whose size overflows (the C standard's null).
  for (const wchar_t* mode : {L"nothrow", L"calloc-overflow"}) {
    SCOPED_TRACE(testing::Message() << std::string(mode, mode + wcslen(mode)));
    EXPECT_EQ(0u, RunEnding(mode).exitCode);
  }
}

TEST(OutOfMemory, TerminateIsACrashNotMemory) {
  const struct {
    const wchar_t* mode;
    const char* said;
  } cases[] = {
      {L"uncaught", "terminate called after throwing an instance of 'std::out_of_range'"},
      {L"length", "terminate called after throwing an instance of 'std::length_error'"},
      {L"pure", "pure virtual method called"},
      {L"terminate", "terminate called without an active exception"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(testing::Message() << std::string(one.mode, one.mode + wcslen(one.mode)));
    const Ended ended = RunEnding(one.mode);
    EXPECT_NE(std::string::npos, ended.standardError.find(one.said)) << ended.standardError;
    // The C runtime's own abort ends it, with its exit code.
    EXPECT_EQ(3u, ended.exitCode);
  }
}

}  // namespace
