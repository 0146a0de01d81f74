/*
 * Checks that an id becomes a mutex name behind a fixed prefix, and that ids with slashes still
 * give a stable name Windows accepts, by creating each mutex twice.
 */
#include "app/instance_mutex.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(InstanceMutexName, EveryIdGivesAUsableName) {
  EXPECT_EQ(L"Mutex:{0301D39B-FE20-492F-A76B-4E9E5FEF002F}--pm01c7e2a94b3d5f10",
            InstanceMutexName(L"pm01c7e2a94b3d5f10"));
  EXPECT_EQ(L"Mutex:{0301D39B-FE20-492F-A76B-4E9E5FEF002F}--", InstanceMutexName(L""));
  for (const wchar_t* id : {L"abc\\def", L"\\", L"Global\\x", L"a\\\\b\\", L"ab/cd"}) {
    SCOPED_TRACE(testing::Message() << static_cast<const void*>(id));
    const std::wstring name = InstanceMutexName(id);
    EXPECT_EQ(name, InstanceMutexName(id)) << "the same id, the same name";
    HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(nullptr, first) << GetLastError();
    HANDLE second = CreateMutexW(nullptr, FALSE, InstanceMutexName(id).c_str());
    // The second create also returns a handle; only the last error, read before any other call,
    // tells that the name was taken.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    CloseHandle(second);
    CloseHandle(first);
  }
}

}  // namespace
