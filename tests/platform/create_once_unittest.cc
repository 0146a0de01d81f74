/*
 * Checks that eight threads asking at once for a shared object all get the same one from a single
 * creation, and that fetching the shared log client leaves the calling thread's last error as it
 * was.
 */
#include "platform/create_once.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/log_client.h"

namespace {

void* volatile g_state = nullptr;
volatile LONG g_creations = 0;
int g_object = 42;

int* SlowCreate() {
  InterlockedIncrement(&g_creations);
  Sleep(200);  // long enough for every other thread to find the word busy
  return &g_object;
}

TEST(CreateOnce, ConcurrentFirstUseMakesOneObject) {
  std::vector<std::thread> threads;
  std::vector<int*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = platform::CreateOnce<int>(&g_state, SlowCreate); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(1, g_creations);
  for (int* object : seen) EXPECT_EQ(&g_object, object);
  // A later call finds the object already held in g_state, so SlowCreate does not run again and
  // the count stays 1.
  EXPECT_EQ(&g_object, platform::CreateOnce<int>(&g_state, SlowCreate));
  EXPECT_EQ(1, g_creations);
}

TEST(LogClientInstance, KeepsTheCallersLastError) {
  SetLastError(0x1234);
  LogClient* client = LogClient::Instance();
  EXPECT_EQ(0x1234u, GetLastError());
  SetLastError(0x4321);
  EXPECT_EQ(client, LogClient::Instance());
  EXPECT_EQ(0x4321u, GetLastError());
}

}  // namespace
